// The whole interface of QelDiag.
#pragma once

#include <qeldiag/files/file_api.h>
#include <qeldiag/diagnostics/api_trace.h>
#include <qeldiag/diagnostics/error_state.h>
#include <qeldiag/diagnostics/error_table.h>
#include <qeldiag/platform/component.h>
#include <qeldiag/platform/export.h>
#include <qeldiag/platform/native_path.h>
#include <qeldiag/platform/stream.h>
#include <qeldiag/runtime/allocation.h>
#include <qeldiag/runtime/bounded_string.h>
#include <qeldiag/runtime/characters.h>
#include <qeldiag/runtime/critical_section.h>
#include <qeldiag/runtime/log_module.h>
#include <qeldiag/runtime/memory_layout.h>
#include <qeldiag/runtime/printf.h>
#include <qeldiag/runtime/random.h>
#include <qeldiag/runtime/result_codes.h>
#include <qeldiag/runtime/slist.h>
#include <qeldiag/runtime/small_blocks.h>
#include <qeldiag/runtime/string_buffer.h>
#include <qeldiag/runtime/text_holders.h>
#include <qeldiag/runtime/time.h>
#include <qeldiag/runtime/utf.h>
#include <qeldiag/runtime/utf8_files.h>
