// Memory files by name: their grammar, opening and removal, and the queries that callers have.
#include <qeldiag/files/memory_files.h>
#include <qeldiag/runtime/allocation.h>

#include <charconv>
#include <new>

#include "files/handles/handle_table.h"
#include "files/handles/memory_file.h"
#include "files/zip/member_loading.h"

namespace qel::files {
namespace {

// All of the text must be a number that fits.
bool ParseDecimal(std::string_view text, auto& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

std::shared_ptr<MemoryBuffer> AdoptBlock(void* heap_block, uint32_t size) {
  platform::HeapPtr<char> block(static_cast<char*>(heap_block));
  if (!block) throw std::bad_alloc();
  return std::make_shared<MemoryBuffer>(std::move(block), size);
}

// Nothing when no slot holds the name.
std::optional<Outcome> ReopenQelMemFile(std::string_view name, uint32_t mode, HQELFILE& handle) {
  const TableLock lock;
  HQELFILE slot = FindQelSlotByName(name);
  if (slot == 0) return std::nullopt;
  Outcome outcome = FindMemoryFile(slot)->Reopen(mode, slot);
  handle = slot;
  return outcome;
}

// FILE_ACCESS_ERR unless `find` gives bytes; it runs under the lock.
QELERR GiveBytes(unsigned char** data, uint64_t* size, auto find) {
  if (data == nullptr || size == nullptr) return API_PARAMETER_ERR;
  const TableLock lock;
  const std::optional<std::span<char>> bytes = find();
  if (!bytes) return FILE_ACCESS_ERR;
  *data = reinterpret_cast<unsigned char*>(bytes->data());
  *size = bytes->size();
  return QEL_OK;
}

}  // namespace

std::optional<CallerBlock> ParseCallerBlock(std::string_view name) {
  const size_t comma = name.find(',');
  if (!name.starts_with('*') || comma == std::string_view::npos) return std::nullopt;
  const std::string_view address = name.substr(1, comma - 1);
  CallerBlock block = {};
  const bool parsed = (address.empty() || ParseDecimal(address, block.address)) &&
                      ParseDecimal(name.substr(comma + 1), block.length);
  if (!parsed || block.length == 0) return std::nullopt;
  return block;
}

HQELFILE FindQelSlotByName(std::string_view name) {
  HQELFILE first_view = 0;
  for (HQELFILE handle = 1; handle < kSlotCount; ++handle) {
    const MemoryFile* const file = FindMemoryFile(handle);
    if (file == nullptr || file->name() != name) continue;
    if (!file->is_view()) return handle;
    if (first_view == 0) first_view = handle;
  }
  return first_view;
}

Outcome OpenMemoryName(std::string_view name, uint32_t mode, HQELFILE& handle) {
  const TableLock lock;
  if (std::optional<Outcome> reopened = ReopenQelMemFile(name, mode, handle)) {
    return std::move(*reopened);
  }
  const HQELFILE slot = FindFreeQelSlot();
  if (slot == 0)
    return Outcome::Failed(FILE_OPEN_ERR, Described(name, mode, ", Too many open files"));

  std::shared_ptr<MemoryBuffer> buffer;
  uint32_t size = 0;
  if (mode == QELF_READ) {
    const std::optional<CallerBlock> block = ParseCallerBlock(name);
    if (!block || block->address == 0) {
      return Outcome::Failed(API_PARAMETER_ERR, Described(name, mode, ", No such file"));
    }
    buffer = std::make_shared<MemoryBuffer>(reinterpret_cast<char*>(block->address));
    size = block->length;
  } else if ((mode & QELF_CREATE) != 0) {
    buffer = AdoptBlock(D_RmAlloc(0), 0);
  } else {
    return Outcome::Failed(FILE_OPEN_ERR, Described(name, mode, ", Invalid access"));
  }
  FillSlotWithMemory(slot, std::make_unique<MemoryFile>(name, mode, std::move(buffer), size));
  handle = slot;
  return Outcome::Traced();
}

Outcome OpenMember(std::string_view name, const char* password, HQELFILE& handle) {
  if (std::optional<Outcome> reopened = ReopenQelMemFile(name, QELF_READ, handle)) {
    return std::move(*reopened);
  }
  buff_of<char> contents;
  if (zip::LoadMember(name, password, contents)) {
    const auto size = static_cast<uint32_t>(contents.size());
    auto file = std::make_unique<MemoryFile>(name, kTemporaryReader,
                                             AdoptBlock(contents.detach(), size), size);
    const TableLock lock;
    handle = FindFreeQelSlot();
    if (handle != 0) FillSlotWithMemory(handle, std::move(file));
  }
  return handle != 0 ? Outcome::Traced() : Outcome::Failed(FILE_OPEN_ERR, std::string(name));
}

std::span<char> RemoveMemoryName(std::string_view name, bool hand_over) {
  const TableLock lock;
  std::span<char> handed;
  if (const MemoryFile* file = FindMemoryFile(FindQelSlotByName(name)); file && hand_over) {
    handed = {file->buffer().Release(), file->bytes().size()};
  }
  while (const HQELFILE handle = FindQelSlotByName(name)) FreeSlot(handle);
  return handed;
}

}  // namespace qel::files

using namespace qel::files;

buff_of<char> MemFileName(const void* block, uint32_t length) {
  buff_of<char> name;
  name.addf("*%Iu,%u", reinterpret_cast<uintptr_t>(block), length);
  return name;
}

bool is_mem_file_name_for_read(uint64_t* address, uint32_t* length, const char* name) {
  const std::optional<CallerBlock> block = ParseCallerBlock(name != nullptr ? name : "");
  if (block && address != nullptr) *address = block->address;
  if (block && length != nullptr) *length = block->length;
  return block.has_value();
}

QELERR kQelGetMemFilePtr(const char* szFilename, unsigned char** ptMem, uint64_t* pdwLength) {
  const FileCall call("kQelGetMemFilePtr");
  call.Enter("szFilename=%s, ptMem=%p, pdwLength=%p", szFilename, ptMem, pdwLength);
  return call.ReturnKernel(GiveBytes(ptMem, pdwLength, [&] {
    const MemoryFile* file = szFilename ? FindMemoryFile(FindQelSlotByName(szFilename)) : nullptr;
    return file != nullptr ? std::optional(file->bytes()) : std::nullopt;
  }));
}

QELERR kQelGetMemFilePtr(HQELFILE hLog, unsigned char** ptMem, uint64_t* pdwLength) {
  const FileCall call("kQelGetMemFilePtr");
  call.Enter("hLog=%p, ptMem=%p, pdwLength=%p", hLog, ptMem, pdwLength);
  if (hLog == 0) return Outcome::Failed(API_PARAMETER_ERR).Tell(call);
  const QELERR result = GiveBytes(ptMem, pdwLength, [&] {
    MemoryFile* const file = FindMemoryFile(hLog);
    return file != nullptr ? std::optional(file->LendBytes()) : std::nullopt;
  });
  return result == QEL_OK ? call.Return(result) : call.ReturnKernel(result);
}

QELERR kQelIsMemFile(HQELFILE hLog) {
  const TableLock lock;
  return FindMemoryFile(hLog) != nullptr ? QEL_OK : FILE_ERR;
}

QELERR kQelMakePermanent(HQELFILE hLog, int permanent) {
  const TableLock lock;
  MemoryFile* const file = FindMemoryFile(hLog);
  if (file == nullptr) return FILE_ERR;
  file->SetPermanent(permanent != 0);
  return QEL_OK;
}
