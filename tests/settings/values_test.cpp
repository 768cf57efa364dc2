/*
 * Pins down how setting values are read from text, written as text, stored and shared. The first
 * tests feed texts to bare setting objects that belong to no tree; the later ones use named
 * handles and look at change callbacks, inheritance between collections, redeclaration and pending
 * texts. A pending text is one given to a name before its setting is declared, and the declaration
 * turns it into a value. Many expectations fix odd results on purpose, so a change that makes
 * parsing look tidier can break them.
 */
#include <cfloat>
#include <cmath>
#include <memory>

#include "settings/settings_support.h"

namespace qel::test {
namespace {

using SettingValues = WithCollections;

struct TextCase {
  const char* in;
  const char* out;  // What the setting then reads as.
  tagSTSIRC result = STSIRC_OK;
};
constexpr tagSTSIRC kInvalid = STSIRC_INVALID_TEXT;

// Each case starts from the default.
void CheckTexts(CBaseSettingData&& setting, std::initializer_list<TextCase> cases) {
  for (const auto& [in, out, result] : cases) {
    // Makes a refused text show up as the default, and keeps one case from leaning on the one
    // before.
    setting.SetToDefault(false);
    EXPECT_EQ(setting.SetValueAsString(in), result) << in;
    EXPECT_EQ(TextOf(setting), out) << in;
  }
}

int g_changes = 0;
void CountChange(CBaseSettingData*) { ++g_changes; }

TEST_F(SettingValues, NumberTexts) {
  // Operators are applied from left to right without precedence: 1+2*3 is (1+2)*3 = 9. A leading 0
  // means octal, so 010 is 8 and 08 is refused. The form b31 sets a single bit, with the number
  // taken modulo 32: b35 gives bit 3, which is 8. Sums wrap around, but a single number that does
  // not fit an int is refused, as 0x80000000 is.
  CheckTexts(CIntSettingData(0, 7), {{"1 + 2", "3"},
                                     {"1+2*3", "9"},
                                     {"0x10-1", "15"},
                                     {"010", "8"},
                                     {"0b101", "5"},
                                     {"b31", "-2147483648"},
                                     {"b35", "8"},
                                     {"YES", "1"},
                                     {"false", "0"},
                                     {" -5\t", "-5"},
                                     {"2147483647+1", "-2147483648"},
                                     {"-2147483648", "-2147483648"},
                                     {"0x80000000", "7", kInvalid},
                                     {"99999999999999999999999", "7", kInvalid},
                                     {"", "7", kInvalid},
                                     {"12abc", "7", kInvalid},
                                     {"1+", "7", kInvalid},
                                     {"0x", "7", kInvalid},
                                     {"08", "7", kInvalid}});
  // Output names the bits from the greatest down and adds what no name covers: 9 is A+8, and -1 is
  // 7 plus -8, hence C|B|A+-8. A value without any named bit stays a plain number. On input + adds
  // and | combines, so A+A is 2, which is B, while A|A is still A. Unlike YES and false, these
  // names must match in case.
  CheckTexts(CIntSettingData(0, kBits, 2), {{"A|C", "C|A"},
                                            {"C+3", "C|B|A"},
                                            {"9", "A+8"},
                                            {"8", "8"},
                                            {"0", "NONE"},
                                            {"-1", "C|B|A+-8"},
                                            {"C|B|A+-8", "C|B|A+-8"},
                                            {"A+A", "B"},
                                            {"A|A", "A"},
                                            {"a", "B", kInvalid},
                                            {"A|", "B", kInvalid},
                                            {"", "B", kInvalid}});
  CheckTexts(CIntSettingData(0, nullptr, false, 0),
             {{"yes", "TRUE"}, {"maybe", "FALSE", kInvalid}});
  // The number at the start counts and the rest is ignored, so 2,5 is 2 and a text without a
  // number is 0. What overflows or vanishes to zero is refused.
  CheckTexts(CDoubleSettingData(0, 0.5), {{"abc", "0"},
                                          {"2,5", "2"},
                                          {" 1e3x", "1000"},
                                          {"0.1", "0.1"},
                                          {"1e999", "0.5", kInvalid},
                                          {"1e-999", "0.5", kInvalid}});
}

TEST_F(SettingValues, ExtremeDoublesReadBack) {
  CDoubleSettingData setting(0, 0.0);
  // Fifteen digits are not enough at the edge: DBL_MAX would round up to 1.79769313486232e308,
  // which is out of range on the way back. Infinities and the smallest subnormal must survive as
  // well.
  for (const double number : {DBL_MAX, -DBL_MAX, std::nextafter(DBL_MAX, 0), 1.797693134862315e308,
                              DBL_TRUE_MIN, -1.23456789012345e-100, HUGE_VAL, -HUGE_VAL}) {
    setting.SetValue(number);
    const std::string text = TextOf(setting);
    // Overwrites the number, so that a read that does nothing cannot pass.
    setting.SetValue(1);
    EXPECT_EQ(setting.SetValueAsString(text.c_str()), STSIRC_OK) << text;
    EXPECT_EQ(setting.GetValue(), number) << text;
  }
}

TEST_F(SettingValues, StringTexts) {
  CheckTexts(CStringSettingData(0, "d", nullptr), {{"a\tb", R"(a\tb)"},
                                                   {R"(\x41\x4g\xE9)", R"(A\x04g\xe9)"},
                                                   {R"(a\xzb)", "a"},
                                                   {R"(C:\\dir\q\)", R"(C:\\dir\\q\\)"},
                                                   {R"(\u0041)", R"(\\u0041)"},
                                                   {"", ""},
                                                   {R"(\a\b\f\n\r\v)", R"(\a\b\f\n\r\v)"}});
  CheckTexts(CUStringSettingData(0, u"d"), {{R"(\u00e9\u41)", R"(\xc3\xa9A)"},
                                            {"é", R"(\xc3\xa9)"},
                                            {R"(\uz)", R"(\\uz)"},
                                            {R"(\ud83d\ude00)", R"(\xf0\x9f\x98\x80)"},
                                            {R"(\ud800)", R"(\xed\xa0\x80)"},
                                            {R"(\xee\xb2\xbe)", R"(\xbe)"},
                                            {R"(\xee\xb2)", R"(\xee\xb2)"},
                                            {R"(\uecee\uecb2\uecbe)", R"(\uecee\uecb2\uecbe)"},
                                            {R"(\uecc3\xa9)", R"(\uecc3\ueca9)"},
                                            {R"(\uecc3\ueca9\u41)", R"(\uecc3\ueca9A)"}});
  // The escape reads up to four characters as scanf's "%4x" does: white space before them, a
  // sign and a "0x" among them.
  CheckTexts(CUStringSettingData(0, u"d"), {{R"(\u0x41.)", "A."},
                                            {R"(\u 41.)", "A."},
                                            {"\\u\t\n+041.", "A."},
                                            {R"(\u+0x1.)", R"(\x01.)"},
                                            {R"(\u00041)", R"(\x041)"},
                                            {R"(\u0X7e)", "~"},
                                            {R"(\u-1.)", "?."},
                                            {R"(\u-0x1.)", "?."},
                                            {R"(\u0xg)", ""},
                                            {R"(\u-.)", R"(\\u-.)"},
                                            {R"(\u+ 1)", R"(\\u+ 1)"},
                                            {R"(\u  )", R"(\\u  )"},
                                            {R"(\u\x41)", R"(\\uA)"}});
}

TEST_F(SettingValues, ArrayTexts) {
  // The -1 after the size marks the end of the defaults. Members are taken one by one: those not
  // given keep their value, a bad one is skipped and reported while its neighbours are still set,
  // and surplus ones are dropped without an error. Sums are not understood here.
  CheckTexts(CIntArraySettingData(0, 3, -1, 7, 8, 9), {{"1,2", "1,2,9"},
                                                       {"1,x,3", "1,8,3", kInvalid},
                                                       {"no,0x10,3,4", "0,16,3"},
                                                       {",1+1,", "7,8,9", kInvalid},
                                                       {"", "7,8,9"}});
  // The defaults stop at the second -1.0, so the 2.0 is never used and the remaining members are
  // 0.
  CheckTexts(CDoubleArraySettingData(0, 3, -1.0, 0.5, -1.0, 2.0),
             {{"", "0.5,0,0"}, {"1e999, 2.5x", "0.5,2.5,0", kInvalid}});
  CheckTexts(CIntArraySettingData(0, 2, nullptr, false, kBits), {{"A|C,8", "C|A,8"}});
  CheckTexts(CIntArraySettingData(0, 2, nullptr, false, nullptr, false), {{"yes", "TRUE,FALSE"}});

  const int members[] = {1, 0, 0, 0};
  const std::unique_ptr<CIntArraySettingData> set(
      CreateIntArraySettingData(0, 4, members, true, kBits));
  // As a set, the array is replaced and not overlaid: an empty text empties it, and B,x leaves
  // just B. Members are listed in ascending order, and 9 and -1 are dropped without an error. The
  // move only satisfies the parameter type; the pointer still owns the object.
  CheckTexts(std::move(*set), {{"3,A", "A,3"}, {"", ""}, {"1,9,-1", "A"}, {"B,x", "B", kInvalid}});
}

TEST_F(SettingValues, BufferConvention) {
  const auto ask = [](const CBaseSettingData& setting, unsigned size) {
    // One character more than is announced, so the '#' shows whether the buffer was touched.
    std::string buffer(size + 1, '#');
    const int result = setting.GetValueAsString(size != 0 ? buffer.data() : nullptr, &size);
    return std::tuple(result, size, std::string(buffer.c_str()));
  };
  const CIntSettingData number(0, -123);
  // Without a buffer the answer is an upper bound: 12 holds -2147483648 and its terminator. A
  // buffer that is too small gets an empty string and the same bound, although 5 would do for
  // -123; on success the size is what was used.
  EXPECT_EQ(ask(number, 0), std::tuple(0, 12, "#"));
  EXPECT_EQ(ask(number, 4), std::tuple(-1, 12, ""));
  EXPECT_EQ(ask(number, 5), std::tuple(0, 5, "-123"));
  EXPECT_EQ(ask(CDoubleSettingData(0, 1.0), 0), std::tuple(0, 22, "#"));
  // The text has 22 characters and needs a 23rd for the terminator.
  EXPECT_EQ(ask(CDoubleSettingData(0, -1.23456789012345e-100), 22), std::tuple(-1, 23, ""));
  EXPECT_EQ(ask(CStringSettingData(0, "a\n", nullptr), 3), std::tuple(-1, 4, ""));
  EXPECT_EQ(ask(CBaseSettingData(), 0), std::tuple(4, 0, "#"));
  // A reference without a target fails with -2 and leaves the size as it was.
  EXPECT_EQ(ask(CRefSettingData(0), 9), std::tuple(-2, 9, ""));
}

TEST_F(SettingValues, CallbackHearsOfChangesOnly) {
  CIntSetting number("N", 0, 1);
  CStringSetting text("T", GLOBAL, "abc");
  CDoubleArraySetting array(0.5, "A", 0, 2);
  for (const char* name : {"N", "T", "A"})
    Node(name)->GetSetting()->AddOnChangeCallback(CountChange);

  number = 1;
  text = "abc";
  array->SetValAt(1, 0.5);
  // Writing through the raw pointer goes past the comparison, so nobody is told even though the
  // value changes.
  array->GetWritableArray()[0] = 3;
  EXPECT_EQ(g_changes, 0);

  number += 2;
  // The new text points into the setting's own old one, which must therefore stay valid until it
  // has been copied.
  text = static_cast<const char*>(text) + 1;
  SetText("A", "1,2");
  // One call for each setting, even though both members of the array changed.
  EXPECT_EQ(g_changes, 3);
  EXPECT_STREQ(text, "bc");

  // An exception from a callback must neither reach the writer nor undo the change: 3 - 5 is still
  // stored.
  number->AddOnChangeCallback([](CBaseSettingData*) { throw 1; });
  number -= 5;
  EXPECT_EQ(number, -2);
}

TEST_F(SettingValues, CollectionsShareArraysUntilOneWrites) {
  // The defaults end at the -1, so the 7 is not used and members 2 to 4 start as 0.
  CIntArraySetting array("A", 0, 5, -1, nullptr, false, false, 3, 4, -1, 7);
  array->SetValAt(4, 9);
  const int* const parents = array;
  {
    const CSIDSwitch child(RmCreateSettingsCollection(0));
    // Writing the value that is already there keeps the parent's array in use. The first real
    // change, below, gives the child its own copy, and the parent keeps 3 and 9.
    array->SetValAt(4, 9);
    EXPECT_EQ(array, parents);
    array->SetValAt(0, 1);
    array->SetToDefaultAt(4, false);
    EXPECT_EQ(TextOf("A"), "1,4,0,0,0");
  }
  EXPECT_EQ(TextOf("A"), "3,4,0,0,9");
  // An index outside the array is answered with a fixed number, a different one for values and for
  // defaults.
  EXPECT_EQ(array->GetValAt(5), -1);
  EXPECT_EQ(array->GetDefaultAt(-1), static_cast<int>(0xEFFFFFFF));
}

TEST_F(SettingValues, ArrayThatWasNotInheritedCanBeWritten) {
  CIntArraySetting array(5, "A", NOINHERIT, 2);
  array->SetValAt(0, 1);
  const CSIDSwitch child(RmCreateSettingsCollection(0));
  // With NOINHERIT the new collection starts without an array. The first write builds one from the
  // defaults, so member 0 is 5 and not the parent's 1.
  EXPECT_EQ(array, static_cast<const int*>(nullptr));
  EXPECT_TRUE(array->IsDefault());
  array->SetValAt(1, 2);
  EXPECT_EQ(TextOf("A"), "5,2");
}

TEST_F(SettingValues, CopiesAreDeep) {
  auto type = std::make_unique<CEnumType>("A", 1, "B", 2, "---", 0, "AB", 3, nullptr);
  CEnumType type_copy(kBits, nullptr);
  type_copy = *type;
  auto number = std::make_unique<CIntSettingData>(0, type.get(), true, 0);
  number->SetValue(3);
  CIntSettingData number_copy(0, 0);
  number_copy = *number;
  // Both settings own the same enumeration type by count, so it must outlive the original type and
  // the first setting for the copy to still read as AB.
  EXPECT_EQ(number_copy.GetEnumTypePtr()->GetNumOfOwners(), 2);
  number->SetValue(1);
  type.reset();
  number.reset();
  EXPECT_EQ(TextOf(number_copy), "AB");
  // The separator takes up an index too, which puts AB at 3.
  EXPECT_STREQ(type_copy.GetElements()[3].name, "AB");

  CIntArraySettingData array(GLOBAL, 2, -1, 1, 2);
  CIntArraySettingData array_copy(array);
  array.SetValAt(0, 5);
  EXPECT_EQ(TextOf(array_copy), "1,2");
}

TEST(EnumType, SeparatorOrderAndCallback) {
  const CEnumType type(BoolNameToValue, "B", 2, "SIGN", INT32_MIN, "---", 0, "AB", 3, nullptr);
  EXPECT_EQ(type.GetNumOfAllEnums(), 4);
  // Only the entries ahead of the separator count as valid, yet those behind it can still be found
  // by name or value.
  EXPECT_EQ(type.GetNumOfValidEnums(), 2);
  EXPECT_EQ(type.GetIndexOfGreatestSet(3), 3);
  // The sign bit ranks as the highest, so SIGN wins over AB although its value is negative. An
  // entry matches only if all its bits are set, hence -1 for the value 1.
  EXPECT_EQ(type.GetIndexOfGreatestSet(0x80000003), 1);
  EXPECT_EQ(type.GetIndexOfGreatestSet(1), -1);
  EXPECT_EQ(type.GetIndexOfGreatestSet(0), -1);
  EXPECT_EQ(type.GetIndexOfName("AB"), 3);
  // Yes is no entry of the type; the lookup callback, taken over from the type that was copied,
  // answers.
  EXPECT_EQ(CEnumType(&type, nullptr).GetIndexOfName("Yes"), 1);

  const CEnumType range(
      5, 8, [](int value) { return value == 6 ? nullptr : "x"; }, nullptr);
  // Where the callback gives no name, the number itself serves as one.
  EXPECT_EQ(range.GetElements()[range.GetIndexOfName("6")].value + 0, 6);
}

TEST_F(SettingValues, FirstDeclarationWinsUnlessRedeclared) {
  CIntSetting first("Scan.Dpi", 0, 300);
  // The name is taken, so the default 600 and GLOBAL are ignored and both handles share one value,
  // 300 + 1.
  const CIntSetting second("SCAN.dpi", GLOBAL, 600);
  first += 1;
  EXPECT_EQ(second, 301);

  // REDECLARE does not change the class of a setting: this handle stays empty and what is written
  // to it is lost.
  CStringSetting other_class("Scan.Dpi", REDECLARE, "x");
  other_class = "y";
  EXPECT_TRUE(other_class.is_empty());
  EXPECT_EQ(first, 301);

  const CIntSetting redeclared("Scan.Dpi", REDECLARE | GLOBAL, 150);
  // Within the same class it replaces value, default and flags, and the older handle sees the new
  // ones.
  EXPECT_EQ(first, 150);
  EXPECT_TRUE(first->IsSetFlg(GLOBAL));

  const CIntArraySetting array(1, "Array", 0, 3);
  const CIntArraySetting shorter(2, "Array", REDECLARE, 1);
  // Nor is an array redeclared with another size.
  EXPECT_EQ(TextOf("Array"), "1,1,1");
}

TEST_F(SettingValues, PendingTextsBecomeEachCollectionsValues) {
  for (const int sid : {1, 2}) ASSERT_EQ(RmCreateSettingsCollection(0), sid);
  // Collection 1 gets no text, so it shows whether a default or another collection's text fills
  // the gap.
  for (const auto& [sid, text] : {std::pair{0, "5"}, {2, "7"}}) {
    const CSIDSwitch in(sid);
    for (const char* name : {"Now", "Later", "Shared"}) SetText(name, text);
  }
  const auto values = [](const CIntSetting& setting) {
    std::vector<int> all;
    for (const int sid : {0, 1, 2}) {
      const CSIDSwitch in(sid);
      all.push_back(setting);
    }
    return all;
  };
  EXPECT_EQ(values(CIntSetting("now", 0, 1)), std::vector({5, 1, 7}));
  // A global setting has room for one value, and the text of the last collection wins.
  EXPECT_EQ(values(CIntSetting("Shared", GLOBAL, 1)), std::vector({7, 7, 7}));

  // While the setting stays pending, handles read its default and the 9 is dropped, but the
  // default and the enumeration type can still be replaced. The node goes on showing the raw text
  // 5.
  CIntSetting later("Later", STAYINPENDING, 1);
  const CIntSetting replacing("Later", STAYINPENDING, 2);
  later = 9;
  EXPECT_TRUE(later->ChangeDefaultValue(3));
  EXPECT_TRUE(later->ChangeEnumType(kBits));
  EXPECT_EQ(values(later), std::vector({3, 3, 3}));
  EXPECT_EQ(TextOf("Later"), "5");

  EXPECT_TRUE(Node("Later")->LeavePendingState());
  // Now the texts are converted: collection 1 has none and takes the default 3, and 5 reads as C|A
  // with the new type. After this the default is fixed.
  EXPECT_EQ(values(later), std::vector({5, 3, 7}));
  EXPECT_EQ(TextOf("Later"), "C|A");
  EXPECT_FALSE(later->LeavePendingState());
  EXPECT_FALSE(later->ChangeDefaultValue(4));
}

TEST_F(SettingValues, BadPendingTextThrowsOnRequest) {
  for (const char* name : {"Quiet", "Top.Loud", "Secret"}) SetText(name, "abc");
  Node("Top")->Cloning("Twin");
  // Normally a text that cannot be converted just gives way to the default.
  EXPECT_EQ(CIntSetting("Quiet", 0, 4), 4);

  SetText("Global.FailOnBadPending", "TRUE");
  // The texts of clones are converted in the same step, so the message names Twin.loud too. For an
  // ENCRYPT setting it must not reveal the text.
  EXPECT_THROW(CIntSetting("Top.Loud", 0, 4), QELERR);
  EXPECT_THROW(CIntSetting("Secret", ENCRYPT, 4), QELERR);
  EXPECT_EQ(GetRmTLSData()->error.first, API_STS_SYNTAX_ERR);
  EXPECT_STREQ(GetRmTLSData()->error.messages.str(),
               "Top.Loud=abc; Twin.loud=abc; Secret=!!! Encrypted value !!!");
  // The exception comes after the work is done: the setting exists and holds its default.
  EXPECT_EQ(TextOf("Twin.Loud"), "4");
}

}  // namespace
}  // namespace qel::test
