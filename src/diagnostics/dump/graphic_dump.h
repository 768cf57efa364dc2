#pragma once

#include <qeldiag/diagnostics/dump.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace qel::diagnostics {

// The graphic half of a dump. Items never change, so they are kept as the file will hold them.
class GraphicDump : public IGrDump {
 public:
  HRESULT Init(const char*) override { return S_OK; }
  HRESULT SetLayer(uint32_t layer) override;
  HRESULT Reserved1() override { return S_OK; }
  HRESULT Reserved2() override { return S_OK; }
  HRESULT SetColor(uint32_t color) override;
  HRESULT AddItem1(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) override;
  HRESULT AddItem2(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) override;
  HRESULT AddText(uint32_t x, uint32_t y, const char* text) override;
  HRESULT Reserved3() override { return S_OK; }
  HRESULT AddBitmap(uint32_t x, uint32_t y, uint32_t a, uint32_t b, uint32_t bits_per_pixel,
                    uint32_t width, uint32_t height, const void* pixels) override;

 protected:
  ~GraphicDump() = default;
  bool has_items() const { return !file_.empty(); }
  std::string RenderItems() const;

 private:
  enum Kind : uint32_t { kItem1 = 1, kItem2, kText, kBitmap };

  HRESULT Add(Kind kind, std::initializer_list<uint32_t> numbers, std::string_view bytes = {});

  std::string file_;
  uint32_t color_ = 0;
  uint32_t layer_ = 0;
};

}  // namespace qel::diagnostics
