#pragma once

#include <string>

#include "controller/Ports.h"

namespace vantoro::epg {
class TEPGBuffer;
class TPremierePortal;
}

// Now and next of the watched channel from the programme guide's store: the
// running event's start and title with its progress, and the next one's;
// and the portal links the guide parsers found.

namespace vantoro::controller {

class TGuidePort final : public IEpgPort {
 public:
  // language: the preferred EPG language (three letters), for events sent
  // in several.
  TGuidePort(const epg::TEPGBuffer& store, std::string language, epg::TPremierePortal* portal = nullptr)
      : store_(store), language_(std::move(language)), portal_(portal) {}
  TNowNext NowNext(const channels::TTuningRecord& record) override;
  std::vector<TPortalEntry> PortalEntries() override;

 private:
  const epg::TEPGBuffer& store_;
  const std::string language_;
  epg::TPremierePortal* const portal_;
};

}  // namespace vantoro::controller
