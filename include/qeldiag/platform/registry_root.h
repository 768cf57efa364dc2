#pragma once

#include <cstdint>

// The root under which a registry subkey is named. The user's keys are kept in the roaming
// application-data folder, the machine's in the all-users one.
enum HKEY : uint32_t {
  HKEY_CURRENT_USER = 0x80000001,
  HKEY_LOCAL_MACHINE = 0x80000002,
};
