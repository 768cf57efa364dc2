#include "diagnostics/dump/object_dump.h"

#include <cstring>

#include "diagnostics/component.h"
#include "diagnostics/dump/dump_records.h"
#include "runtime/text/ascii.h"
#include "runtime/text/convert.h"
#include "runtime/text/format.h"

namespace qel::diagnostics {
namespace {

using platform::LoadLittle;

std::string HexListing(std::string_view bytes) {
  constexpr size_t kColumns = 16;
  std::string text;
  for (size_t offset = 0; offset < bytes.size(); offset += kColumns) {
    const std::string_view row = bytes.substr(offset, kColumns);
    const size_t missing = kColumns - row.size();
    if (offset != 0) text += '\n';
    text += Format("%04zx: ", offset);
    for (const char byte : row) text += Format("%02x ", CodeOf(byte));
    text.append(3 * missing, ' ');
    for (const char byte : row) text += CodeOf(byte) >= 0x15 && CodeOf(byte) <= 0xFD ? byte : '.';
    text.append(missing, ' ');
  }
  return text;
}

std::string PlainValue(DumpTag type, const std::string& bytes) {
  switch (type) {
    case DumpTag::kInt:
      return std::to_string(LoadLittle<int32_t>(bytes.data()));
    case DumpTag::kDouble:
      return Format("%f", std::bit_cast<double>(LoadLittle<uint64_t>(bytes.data())));
    case DumpTag::kBool:
      return bytes[0] == 1 ? "TRUE " : "FALSE";
    case DumpTag::kWideChar:
    case DumpTag::kWideString: {
      std::u16string wide(bytes.size() / sizeof(char16_t), u'\0');
      std::memcpy(wide.data(), bytes.data(), bytes.size());
      return ToAnsi(wide);
    }
    default:
      return bytes;
  }
}

struct TextRenderer {
  static std::string Indent(const CDumpObject& object) {
    return std::string(3 * object.depth, ' ');
  }

  void Begin(const CDumpObject& object) {
    const std::string indent = Indent(object);
    if (object.depth == 0) file += "DUMP1.0\n";
    file += "\n" + indent + "BEGIN OBJECT '" + object.name + "'\n" + indent + "Properties:\n";
    for (const auto& [name, type, bytes] : object.properties) {
      file.append(indent).append("- ").append(name).append(": ");
      file += type == DumpTag::kBinary ? HexListing(bytes) : "'" + PlainValue(type, bytes) + "'";
      file += '\n';
    }
  }

  void End(const CDumpObject& object) {
    file += Indent(object) + "END OBJECT '" + object.name + "'\n";
  }

  std::string file;
};

struct BinaryRenderer {
  void Record(DumpTag tag, std::string_view payload) {
    AppendDumpRecord(file, static_cast<uint32_t>(tag), payload);
  }

  void Begin(const CDumpObject& object) {
    if (object.depth == 0) file += kDumpSignature;
    Record(DumpTag::kObjectBegin, object.name);
    for (const CDumpProperty& property : object.properties) {
      Record(DumpTag::kPropertyName, property.name);
      Record(property.type, property.bytes);
    }
  }

  void End(const CDumpObject&) { Record(DumpTag::kObjectEnd, {}); }

  std::string file;
};

// Objects with neither properties nor children are left out.
template <class Renderer>
std::string RenderTree(const std::vector<CDumpObject>& objects) {
  Renderer renderer;
  std::vector<const CDumpObject*> open;
  for (size_t i = 0; i < objects.size(); ++i) {
    const size_t next_depth = i + 1 < objects.size() ? objects[i + 1].depth : 0;
    if (!objects[i].properties.empty() || next_depth > objects[i].depth) {
      renderer.Begin(objects[i]);
      open.push_back(&objects[i]);
    }
    for (; open.size() > next_depth; open.pop_back()) renderer.End(*open.back());
  }
  return std::move(renderer.file);
}

}  // namespace

HRESULT ObjectDump::Init(const char* name) {
  return Attempt([&] {
    objects_ =
        std::vector{CDumpObject{.name = std::string(OrEmpty(name)), .depth = 0, .parent = 0}};
    current_ = 0;
  });
}

HRESULT ObjectDump::BeginObject(const char* name) {
  if (!has_root()) return E_FAIL;
  return Attempt([&] {
    objects_.push_back({std::string(OrEmpty(name)), objects_[current_].depth + 1, current_});
    current_ = objects_.size() - 1;
  });
}

HRESULT ObjectDump::EndObject() {
  if (current_ == 0) return E_FAIL;
  current_ = objects_[current_].parent;
  return S_OK;
}

HRESULT ObjectDump::AddBinary(const char* name, const void* data, int size) {
  if (size < 0 || (data == nullptr && size != 0)) return E_FAIL;
  return Add(name, DumpTag::kBinary, data, size);
}

HRESULT ObjectDump::AddWString(const char* name, const char16_t* text) {
  const std::u16string_view wide = text != nullptr ? text : u"";
  return Add(name, DumpTag::kWideString, wide.data(), wide.size() * sizeof(char16_t));
}

HRESULT ObjectDump::AddWChar(const char* name, char16_t value) {
  return Add(name, DumpTag::kWideChar, &value, sizeof value);
}

HRESULT ObjectDump::AddChar(const char* name, char value) {
  return Add(name, DumpTag::kChar, &value, sizeof value);
}

HRESULT ObjectDump::AddBool(const char* name, bool value) {
  return Add(name, DumpTag::kBool, &value, sizeof value);
}

HRESULT ObjectDump::AddDouble(const char* name, double value) {
  return Add(name, DumpTag::kDouble, &value, sizeof value);
}

HRESULT ObjectDump::AddInt(const char* name, int value) {
  return Add(name, DumpTag::kInt, &value, sizeof value);
}

HRESULT ObjectDump::AddString(const char* name, const char* text) {
  return Add(name, DumpTag::kString, text, OrEmpty(text).size());
}

HRESULT ObjectDump::Add(const char* name, DumpTag type, const void* data, size_t size) {
  if (!has_root()) return E_FAIL;
  const std::string_view bytes(static_cast<const char*>(data), size);
  return Attempt([&] {
    objects_[current_].properties.push_back({std::string(OrEmpty(name)), type, std::string(bytes)});
  });
}

std::string ObjectDump::RenderObjects(DumpFormat format) const {
  return format == DumpFormat::kText ? RenderTree<TextRenderer>(objects_)
                                     : RenderTree<BinaryRenderer>(objects_);
}

}  // namespace qel::diagnostics
