#pragma once

// Marks what libqeldiag.so exports; every other symbol is hidden.
#define QEL_API __attribute__((visibility("default")))
