/*
 * Adds a text of its own to the code that CQelException holds. The first failure is the one kept:
 * SetError changes nothing while a code other than QEL_OK is present, until GetLastErrorId hands
 * out the code and clears both code and text.
 */
#include <qeldiag/filemanager/error.h>

#include <cstring>

CFMError::CFMError() = default;
CFMError::CFMError(const CFMError& other) : CQelException(other) { set_m_Str(other.get_m_Str()); }
CFMError::~CFMError() = default;

CFMError& CFMError::operator=(const CFMError& other) {
  if (this == &other) return *this;
  CQelException::operator=(other);
  set_m_Str(other.get_m_Str());
  return *this;
}

_FM_ERROR CFMError::get_m_Id() const { return GetErrCode(); }
void CFMError::set_m_Id(_FM_ERROR id) { SetErrCode(id); }

const char* CFMError::get_m_Str() const { return m_Str.get(); }
const char* CFMError::GetLastErrorStr() const { return m_Str.get(); }
const char* CFMError::GetErrDescription() const { return m_Str ? m_Str.get() : ""; }

void CFMError::set_m_Str(const char* text) {
  if (text == m_Str.get()) return;
  const std::unique_ptr<char[]> old = std::move(m_Str);  // `text` may point into it.
  if (text == nullptr) return;
  const size_t size = std::strlen(text) + 1;
  // If this throws, the object is left without a text, since the old one has already been moved
  // out.
  m_Str = std::make_unique<char[]>(size);
  std::memcpy(m_Str.get(), text, size);
}

void CFMError::SetError(const CFMError& error) {
  if (get_m_Id() == QEL_OK) *this = error;
}

void CFMError::SetError(const char* text, _FM_ERROR id) {
  if (get_m_Id() != QEL_OK) return;
  // The code is set first, so it stays even if there is no memory for the text.
  set_m_Id(id);
  set_m_Str(text);
}

_FM_ERROR CFMError::GetLastErrorId() {
  const _FM_ERROR id = get_m_Id();
  set_m_Id(QEL_OK);
  m_Str.reset();
  return id;
}

int CFMError::operator==(const CFMError& other) const {
  if (get_m_Id() != other.get_m_Id()) return 0;
  // A missing text equals only another missing one, not an empty text, though GetErrDescription
  // shows both as "".
  if (!m_Str || !other.m_Str) return m_Str == other.m_Str;
  return std::strcmp(m_Str.get(), other.m_Str.get()) == 0;
}

int CFMError::operator!=(const CFMError& other) const { return operator==(other) == 0; }

void CFMError::ThrowError() const { throw *this; }
