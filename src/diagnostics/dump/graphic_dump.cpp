#include "diagnostics/dump/graphic_dump.h"

#include "diagnostics/component.h"
#include "diagnostics/dump/dump_records.h"

namespace qel::diagnostics {

HRESULT GraphicDump::SetLayer(uint32_t layer) {
  constexpr uint32_t kTopLayer = 32;
  if (layer > kTopLayer) return E_FAIL;
  layer_ = layer;
  return S_OK;
}

HRESULT GraphicDump::SetColor(uint32_t color) {
  color_ = color;
  return S_OK;
}

HRESULT GraphicDump::AddItem1(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
  return Add(kItem1, {c0, c1, c2, c3, color_, layer_});
}

HRESULT GraphicDump::AddItem2(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3) {
  return Add(kItem2, {c0, c1, c2, c3, color_, layer_});
}

HRESULT GraphicDump::AddText(uint32_t x, uint32_t y, const char* text) {
  return Add(kText, {x, y, 0, 0, color_, layer_}, OrEmpty(text));
}

HRESULT GraphicDump::AddBitmap(uint32_t x, uint32_t y, uint32_t, uint32_t, uint32_t bits_per_pixel,
                               uint32_t width, uint32_t height, const void* pixels) {
  const uint64_t row = (uint64_t{bits_per_pixel} * width + 7) / 8;
  if (height != 0 && row > kLargestDump / height) return E_FAIL;
  const size_t size = row * height;
  if (pixels == nullptr && size != 0) return E_FAIL;
  return Add(kBitmap, {x, y, 0, 0, 0, 0, width, height, bits_per_pixel},
             {static_cast<const char*>(pixels), size});
}

HRESULT GraphicDump::Add(Kind kind, std::initializer_list<uint32_t> numbers,
                         std::string_view bytes) {
  const size_t size_before = file_.size();
  const HRESULT result = Attempt([&] {
    std::string payload;
    for (const uint32_t number : numbers) platform::AppendLittle<uint32_t>(payload, number);
    payload += bytes;
    if (file_.empty()) file_ = kDumpSignature;
    AppendDumpRecord(file_, kind, payload);
  });
  if (result != S_OK) file_.resize(size_before);
  return result;
}

std::string GraphicDump::RenderItems() const { return file_ + std::string(sizeof(uint32_t), '\0'); }

}  // namespace qel::diagnostics
