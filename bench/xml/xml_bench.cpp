// Everyone reads the same file, from opening it to freeing what was built.
#include <expat.h>
#include <qeldiag/xml/tree.h>

#include <cstdio>
#include <pugixml.hpp>
#include <random>
#include <string>

#include "support/comparison.h"
#include "support/scratch.h"

namespace {

using qel::bench::Compare;
using qel::bench::kNoTarget;

// Page adds whole lines until it reaches this size, so the document ends slightly above it.
constexpr size_t kDocumentSize = 10'000'000;

// Covers each element and attribute name that Page writes. XmlPull and XmlTree share it, so a name
// added to the page belongs here too.
constexpr XML_READER::TOKEN_ID kNames[] = {
    {"", 0},       {"page", 1},      {"line", 2},  {"word", 3},
    {"id", 4},     {"left", 5},      {"top", 6},   {"right", 7},
    {"bottom", 8}, {"baseline", 9},  {"font", 10}, {"confidence", 11},
    {"size", 12},  {"language", 13}, {"text", 14}, {}};

// A recognised page: lines of words, with nearly everything in attributes.
std::string Page() {
  // The fixed seed gives the same document on every run, which keeps the times of different runs
  // comparable.
  std::mt19937 random(1);
  std::string page = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<page>\n";
  // Values go in as they are, so a caller must pass text that is already escaped, like the
  // "R&amp;D" below.
  const auto add = [&](const std::string& name, const std::string& value) {
    page += " " + name + "=\"" + value + "\"";
  };
  const auto add_box = [&] {
    for (const char* side : {"left", "top", "right", "bottom"}) {
      add(side, std::to_string(random() % 5000));
    }
  };
  // The id counts on across lines, so it is unique in the whole page.
  for (int id = 0; page.size() < kDocumentSize;) {
    page += "<line";
    add_box();
    add("baseline", std::to_string(random() % 5000));
    page += ">\n";
    for (int words = 3 + random() % 10; words > 0; --words) {
      page += "<word";
      add("id", std::to_string(++id));
      add_box();
      add("confidence", std::to_string(random() % 101));
      if (random() % 3 == 0) add("font", random() % 2 == 0 ? "Serif" : "Sans Condensed Italic");
      if (random() % 3 == 0) add("size", std::to_string(8 + random() % 10));
      if (random() % 8 == 0) add("language", "en");
      // About one text in fifty holds an entity for the readers to decode; the rest are 1 to 12
      // plain letters.
      add("text", random() % 50 == 0 ? "R&amp;D" : std::string(1 + random() % 12, 'e'));
      page += "/>\n";
    }
    page += "</line>\n";
  }
  return page + "</page>\n";
}

// Each benchmark passes a lambda of its own type and so gets its own copy of this function and of
// the static below. The file is thus written once per benchmark, outside the timed loop, even
// though the library calls a benchmark several times to settle its iteration count.
void Measure(benchmark::State& state, auto read) {
  static constexpr char kFile[] = "page.xml";
  [[maybe_unused]] static const bool written = (qel::test::WriteFile(kFile, Page()), true);
  for (auto _ : state) {
    if (!read(kFile)) return state.SkipWithError("cannot read the document");
  }
  state.SetBytesProcessed(state.iterations() * kDocumentSize);
}

void XmlPull(benchmark::State& state) {
  Measure(state, [](const char* file) {
    XML_READER reader(kNames);
    XML_READER::ELEMENT element;
    bool ok = reader.start(file) == QEL_OK;
    while (ok && !reader.eof()) ok = reader.get_element(&element) >= 0;
    return ok;
  });
}

void XmlTree(benchmark::State& state) {
  // The reader is a temporary that dies at the end of the full expression, so freeing the tree is
  // part of the measured time.
  Measure(state, [](const char* file) { return XMLDOM_READER(kNames).read(file) == QEL_OK; });
}

// With handlers that do nothing, and reading straight into its own buffer.
void XmlExpat(benchmark::State& state) {
  Measure(state, [](const char* name) {
    constexpr int kPiece = 1 << 16;
    std::FILE* const file = std::fopen(name, "rb");
    const XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(
        parser, [](void*, const char*, const char**) {}, [](void*, const char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const char*, int) {});
    bool ok = true;
    // The count starts at 1 only to enter the loop. A read of 0 bytes is still passed on, as the
    // final piece, because expat can report an unfinished document only then. With pieces of
    // 65,536 bytes, 10 MB takes about 153 reads and that empty one.
    for (size_t count = 1; ok && count != 0;) {
      count = std::fread(XML_GetBuffer(parser, kPiece), 1, kPiece, file);
      ok = XML_ParseBuffer(parser, count, count == 0) == XML_STATUS_OK;
    }
    XML_ParserFree(parser);
    std::fclose(file);
    return ok;
  });
}

void XmlPugixml(benchmark::State& state) {
  // As in XmlTree, the document is a temporary, so its destruction is timed too; the parse result
  // converts to true on success.
  Measure(state, [](const char* file) -> bool { return pugi::xml_document().load_file(file); });
}

BENCHMARK(XmlPull);
BENCHMARK(XmlTree);
BENCHMARK(XmlExpat);
BENCHMARK(XmlPugixml);

// Initialising this constant is what registers the rows before main runs. A target of 0.33 allows
// XmlPull 33 ms where expat takes 100 ms.
const bool compared = Compare({
    {"pull every item of 10 MB of XML", "XmlPull", "expat", "XmlExpat", 0.33},
    {"build and free its tree", "XmlTree", "expat", "XmlExpat", 0.5},
    {"build and free its tree", "XmlTree", "pugixml", "XmlPugixml", 1.0},
    {"the same by pugixml", "XmlPugixml", "expat", "XmlExpat", kNoTarget},
});

}  // namespace
