#pragma once

#include "ChannelTestData.h"
#include "channels/ChannelList.h"

namespace vantoro::test {

// Five channels as scans would store them, in this order: ZDF ("ZDFvision"),
// Das Erste ("ARD") with an AC3 variant, the radio Bayern 3 ("ARD"), the
// encrypted Sky ("Sky") on another transponder, all on "Astra 19.2E", and
// arte ("Kabel") on the cable network "Kabel".
inline void AddSampleChannels(channels::TChannelList& list) {
  using namespace channels;
  list.AddChannel(Channel(SatRecord(1), "ZDF", "ZDFvision"));
  TBaseChannel* ard = list.AddChannel(Channel(SatRecord(2), "Das Erste", "ARD"));
  TTuningRecord ac3 = SatRecord(2, 104);
  ac3.AC3 = 1;
  ard->AddSubchannel(Channel(ac3, "Das Erste AC3"));
  TTuningRecord radio = SatRecord(3, 200, 0);
  radio.Flags = 0;
  UpdateAVFlags(radio);
  list.AddChannel(Channel(radio, "Bayern 3", "ARD"));
  TTuningRecord pay = SatRecord(4);
  pay.Flags |= kFlagEncrypted;
  pay.Frequency = 12031;
  list.AddChannel(Channel(pay, "Sky", "Sky", "Astra 19.2E"));
  TTuningRecord cable = SatRecord(5);
  cable.TunerType = kCable;
  cable.Frequency = 346000;
  list.AddChannel(Channel(cable, "arte", "Kabel", "Kabel"));
}

}  // namespace vantoro::test
