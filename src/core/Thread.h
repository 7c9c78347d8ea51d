#pragma once

#include <pthread.h>

#include <string>

// Names the calling thread as debuggers, top and the sanitizers show it
// (Linux keeps 15 characters).

namespace vantoro::core {

inline void NameThisThread(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace vantoro::core
