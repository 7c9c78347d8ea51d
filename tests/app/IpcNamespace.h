#pragma once

#include <sys/mman.h>

#include <string>

#include "app/InstanceTable.h"
#include "support/TempDir.h"

namespace vantoro::test {

// Shared-memory names of this test only; removed again at the end.
class IpcNamespace {
 public:
  IpcNamespace() : name_(UniqueName("t")), names_(app::InstanceIpcNames::ForNamespace(name_)) {}
  ~IpcNamespace() {
    for (const auto* n : {&names_.mutexGlobal, &names_.mutexLocal, &names_.tableGlobal, &names_.tableLocal})
      ::shm_unlink(n->c_str());
  }
  const std::string& name() const { return name_; }
  const app::InstanceIpcNames& names() const { return names_; }

 private:
  std::string name_;
  app::InstanceIpcNames names_;
};

}  // namespace vantoro::test
