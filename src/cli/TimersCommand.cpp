/*
 * Implements the `timers` command: the verb is checked, a TimerContext loads settings, channels
 * and device classes from the configuration folder, and the matching subcommand works through a
 * record::TVCR built over controller::TimerEnvironment. Add turns its text options into a
 * TTimerEntry with ParseWhen, ParseDuration and ParseDays before handing it to the VCR. List and
 * remove both number timers by their position in Timers(), so a number printed by list picks the
 * same timer in remove while the file is unchanged. Run enters this process in the table of
 * running copies, routes device claims through that table, and calls Check once per wall-clock
 * second while handing the worker's results back in between.
 */
#include <algorithm>
#include <ctime>
#include <iomanip>
#include <optional>
#include <ostream>
#include <sstream>

#include "app/ConfigLocation.h"
#include "app/InstanceTable.h"
#include "app/SingleInstance.h"
#include "app/Settings.h"
#include "channels/ChannelList.h"
#include "cli/CliCommand.h"
#include "cli/DeviceSession.h"
#include "controller/TimerSetup.h"
#include "core/Sleeper.h"
#include "core/Text.h"
#include "epg/EPGBuffer.h"
#include "hardware/DeviceList.h"
#include "hardware/DeviceListFile.h"
#include "hardware/StandardDeviceClasses.h"
#include "record/TimerTasks.h"
#include "record/TimerTime.h"
#include "record/VCR.h"

namespace vantoro::cli {

namespace {

using record::TLocalTime;

// Help text placed in the CliCommand that TimersCommand returns; the parsers below are the ones
// behind the formats it lists.
constexpr const char* kUsage =
    "Usage: vantoro-cli timers list\n"
    "       vantoro-cli timers add --channel NAME|NUMBER --start WHEN (--end WHEN | --duration D)\n"
    "                              [--title TEXT] [--days DAYS] [--disabled] [--shutdown]\n"
    "       vantoro-cli timers remove N\n"
    "       vantoro-cli timers run [--exit-when-idle]\n\n"
    "The timer recordings of \"recordings.ini\" in the configuration folder, which the\n"
    "desktop program shares: a change made here appears there at its next check.\n\n"
    "list    one timer a line: number, date, start, end, channel, title, days, state\n"
    "add     a channel by its name or its number in `vantoro-cli channels`; WHEN is\n"
    "        \"HH:MM[:SS]\" (today), \"YYYY-MM-DD HH:MM[:SS]\", \"DD.MM.YYYY HH:MM[:SS]\" or\n"
    "        \"+N\" seconds from now (\"+5m\", \"+2h\"); D is \"90m\", \"1h30m\", \"45s\" or\n"
    "        seconds. An end not after the start lies on the next day. DAYS repeat the\n"
    "        timer: seven characters Monday first (\"TTTTT--\"), or \"mo,we,fr\",\n"
    "        \"daily\", \"weekdays\", \"weekends\"\n"
    "remove  the timer of that number in `timers list`\n"
    "run     keeps running: starts and stops the recordings at their times on the\n"
    "        devices of \"hardware.ini\" and logs what it does, one line per event.\n"
    "        Ctrl-C or SIGTERM closes the files; a recording that was still due is\n"
    "        resumed into a next part when run starts again before its end.\n"
    "        --exit-when-idle ends once no timer is left to record; the exit status\n"
    "        is 1 when a timer failed or was missed. It stands in the table of running\n"
    "        copies: the desktop program runs beside it (neither opens a tuner the\n"
    "        other holds), a second `timers run` for the same folder refuses to.\n";

// Formats in local time as "YYYY-MM-DD HH:MM:SS". to_time_t drops the fraction of the second, so
// 12:00:00.900 prints as 12:00:00; used for the event log lines and the confirmation of add.
std::string Stamp(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&s, &tm);
  std::ostringstream out;
  out << std::put_time(&tm, "%Y-%m-%d %H:%M:%S");
  return out.str();
}

// Its result becomes the seconds field of a TLocalTime in ParseWhen, so it is read as seconds into
// the day.
std::optional<int32_t> ClockTime(std::string_view t) { return record::ParseTimerTime(t); }

// "+N", "+Nm", "+Nh": from now.
std::optional<int64_t> Offset(std::string_view t) {
  // Needs the '+' and at least one more character, so digits is never empty when back() is read.
  // Example "+5m": the suffix gives a unit of 60, digits becomes "5", and the result is 300.
  if (t.size() < 2 || t[0] != '+') return std::nullopt;
  int64_t unit = 1;
  std::string_view digits = t.substr(1);
  if (digits.back() == 's' || digits.back() == 'm' || digits.back() == 'h') {
    unit = digits.back() == 'h' ? 3600 : digits.back() == 'm' ? 60 : 1;
    digits.remove_suffix(1);
  }
  const auto n = core::ParseInt64(digits);
  // The bound is 400 days expressed in the chosen unit (for 'h', 400*86400/3600 = 9600), so the
  // product below stays within 400 days and cannot overflow.
  if (!n || *n < 0 || *n > 400LL * 86400 / unit) return std::nullopt;
  return *n * unit;
}

// Tries the "+N" offset first, then a bare clock time on today's local date, and otherwise a date
// and a clock time. Example "21:15" has no space, so it becomes today's date with the seconds that
// ClockTime gives for 21:15.
std::optional<TLocalTime> ParseWhen(std::string_view t, std::chrono::system_clock::time_point now) {
  if (const auto off = Offset(t)) return record::SystemToLocal(now + std::chrono::seconds(*off));
  // The split is at the first space or 'T'; parsing the date half is left entirely to
  // ParseTimerDate.
  const size_t space = t.find_first_of(" T");
  if (space == std::string_view::npos) {
    const auto s = ClockTime(t);
    if (!s) return std::nullopt;
    return TLocalTime{record::SystemToLocal(now).date, *s};
  }
  const auto d = record::ParseTimerDate(t.substr(0, space));
  const auto s = ClockTime(t.substr(space + 1));
  if (!d || !s) return std::nullopt;
  return TLocalTime{*d, *s};
}

// "90m", "1h30m", "45s", "3600".
std::optional<int64_t> ParseDuration(std::string_view t) {
  // A plain integer is taken as seconds ("3600" gives 3600); zero or a negative number is refused
  // here rather than passed on to the unit parser below.
  if (const auto n = core::ParseInt64(t)) return *n > 0 ? std::optional<int64_t>(*n) : std::nullopt;
  // value -1 means no digit is pending. "1h30m": 1 then 'h' adds 3600, 30 then 'm' adds 1800,
  // giving 5400. A unit with no digits before it ("h") falls to the else branch and is refused.
  int64_t total = 0, value = -1;
  for (char c : t) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      // Each number is capped at one million, so value times 3600 stays far inside int64.
      if (value > 1000000) return std::nullopt;
    } else if ((c == 'h' || c == 'm' || c == 's') && value >= 0) {
      total += value * (c == 'h' ? 3600 : c == 'm' ? 60 : 1);
      value = -1;
    } else {
      return std::nullopt;
    }
  }
  // Trailing digits without a unit ("1h30") are refused, as is a total of zero ("0m").
  if (value >= 0 || total <= 0) return std::nullopt;
  return total;
}

// Keywords are matched without regard to case. A seven-character string of '-', 'T' and 't' goes
// to record::CleanDays. Anything else is a comma-separated list in which each piece must be at
// least two characters long and start with a day abbreviation, so "mon" and "monday" both mark
// Monday. Example "mo,we,fr" sets positions 0, 2 and 4 of kNoDays to 'T'; a repeated day only sets
// its position again.
std::optional<std::string> ParseDays(std::string_view t) {
  const std::string lower = core::ToLowerAscii(t);
  if (lower == "daily") return "TTTTTTT";
  if (lower == "weekdays") return "TTTTT--";
  if (lower == "weekends") return "-----TT";
  if (t.size() == 7 && t.find_first_not_of("-Tt") == std::string_view::npos) return record::CleanDays(t);
  static constexpr const char* kNames[] = {"mo", "tu", "we", "th", "fr", "sa", "su"};
  std::string days = record::kNoDays;
  size_t from = 0;
  // Testing from <= size still checks the empty piece after a trailing comma ("mo,"), which the
  // size check then refuses.
  while (from <= lower.size()) {
    const size_t comma = lower.find(',', from);
    const std::string name = lower.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const auto it = std::find_if(std::begin(kNames), std::end(kNames), [&](const char* n) { return name.rfind(n, 0) == 0; });
    if (name.size() < 2 || it == std::end(kNames)) return std::nullopt;
    days[static_cast<size_t>(it - std::begin(kNames))] = 'T';
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return days;
}

// A non-negative number below Count() is taken as a list position before any name is compared, so
// a channel whose name is such a number is found by position. Other text is matched to the first
// name that is equal ignoring case, and failing that it is looked up as an ID string.
const channels::TBaseChannel* FindChannel(const channels::TChannelList& list, const std::string& what) {
  if (const auto n = core::ParseInt64(what); n && *n >= 0 && static_cast<size_t>(*n) < list.Count())
    return list.ChannelAt(static_cast<int>(*n));
  for (size_t i = 0; i < list.Count(); ++i)
    if (core::EqualsIgnoreCase(list.ChannelAt(static_cast<int>(i))->Name(), what))
      return list.ChannelAt(static_cast<int>(i));
  return list.FindByIDString(what);
}

// The live flags of this copy and of another copy win over the stored history. A stored Recording
// state while neither is recording means the recording was interrupted. Waiting and every other
// state fall to the default branch, where deviceFree decides the text.
const char* StateText(const record::TTimerView& t) {
  if (t.recording) return "recording";
  if (t.elsewhere) return "recording in another copy";
  switch (t.history.state) {
    case record::TTimerState::Failed: return "failed";
    case record::TTimerState::Missed: return "missed";
    case record::TTimerState::Done: return "done";
    case record::TTimerState::Recording: return "cut off, resumes when due";
    default: return t.deviceFree ? "waiting" : "waiting, no device free";
  }
}

// The list, its channels and the settings, as every subcommand needs them.
struct TimerContext {
  // Built once per invocation, after the verb has been checked, so a wrong verb loads no
  // configuration.
  TimerContext()
      : settings(app::ConfigLocation().ConfigFilePath(app::kSettingsFile, false)),
        classes(app::ConfigLocation().ConfigFolder()) {
    channelList.LoadChannels(app::ConfigLocation().ConfigFilePath("channels.dat", false));
  }
  app::TSettings settings;
  channels::TChannelList channelList;
  hardware::TStandardDeviceClasses classes;
};

// Problems in the file are written to the error stream, but the listing still runs and returns
// kExitOk. Each line is tab-separated; a channel missing from the list shows its raw ID, and the
// message and the file are appended only when they are present.
int List(TimerContext& c, CliContext& ctx) {
  record::TVCREnvironment env = controller::TimerEnvironment(c.settings, app::ConfigLocation());
  env.channels = &c.channelList;
  record::TVCR vcr(env);
  vcr.Load();
  for (const std::string& p : vcr.FileProblems()) ctx.err << "vantoro-cli timers: " << p << "\n";
  int n = 0;
  for (const record::TTimerView& t : vcr.Timers()) {
    const channels::TBaseChannel* channel = c.channelList.FindByIDString(t.entry.channelId);
    ctx.out << n++ << "\t" << record::DateText(t.entry.date) << "\t" << record::TimeOfDayText(t.entry.startTime) << "\t"
            << record::TimeOfDayText(t.entry.endTime) << "\t" << (channel ? channel->Name() : t.entry.channelId) << "\t"
            << t.entry.title << "\t" << t.entry.days << "\t" << (t.entry.enabled ? "" : "disabled, ") << StateText(t);
    if (!t.history.message.empty()) ctx.out << ": " << t.history.message;
    if (!t.history.file.empty()) ctx.out << "\t" << t.history.file.string();
    ctx.out << "\n";
  }
  return kExitOk;
}

// args[0] is the verb, so option parsing starts at 1. A repeated option overwrites the earlier
// value, and a value-taking option at the very end is a usage error.
int Add(TimerContext& c, const std::vector<std::string>& args, CliContext& ctx) {
  std::string channel, start, end, duration, title, days;
  bool disabled = false, shutdown = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--disabled") {
      disabled = true;
      continue;
    }
    if (a == "--shutdown") {
      shutdown = true;
      continue;
    }
    std::string* target = a == "--channel" ? &channel : a == "--start" ? &start : a == "--end" ? &end
                        : a == "--duration" ? &duration : a == "--title" ? &title : a == "--days" ? &days : nullptr;
    if (!target || i + 1 >= args.size()) {
      ctx.err << "vantoro-cli timers add: " << (target ? a + " needs a value" : "unknown argument " + a) << "\n";
      return kExitUsage;
    }
    *target = args[++i];
  }
  // end.empty() == duration.empty() is true both when both are given and when neither is, so
  // exactly one of them is required.
  if (channel.empty() || start.empty() || end.empty() == duration.empty()) {
    ctx.err << "vantoro-cli timers add: --channel, --start and one of --end and --duration are needed\n";
    return kExitUsage;
  }
  // The channel is resolved before the times are parsed, and a missing channel is a failure exit
  // rather than a usage error.
  const channels::TBaseChannel* ch = FindChannel(c.channelList, channel);
  if (!ch) {
    ctx.err << "vantoro-cli timers add: there is no channel " << channel << " in the channel list\n";
    return kExitFailure;
  }
  // A single `now` serves both --start and --end, so "+N" offsets and "today" are read against the
  // same instant.
  const auto now = std::chrono::system_clock::now();
  const auto from = ParseWhen(start, now);
  if (!from) {
    ctx.err << "vantoro-cli timers add: --start " << start << " is not a time\n";
    return kExitUsage;
  }
  record::TTimerEntry e;
  e.channelId = ch->IDString();
  e.title = title;
  e.date = from->date;
  e.startTime = from->seconds;
  e.enabled = !disabled;
  e.shutdown = shutdown;
  if (!duration.empty()) {
    const auto d = ParseDuration(duration);
    if (!d || *d >= record::kSecondsPerDay) {
      ctx.err << "vantoro-cli timers add: --duration " << duration << " is not a duration under a day\n";
      return kExitUsage;
    }
    // Only the time of day is stored, wrapping past midnight: a start at 23:00 (82800) plus 2h
    // (7200) gives 90000 % 86400 = 3600, an end of 01:00 that lies before the start and so falls
    // on the next day. This is why durations of a day or more are refused.
    e.endTime = static_cast<int32_t>((from->seconds + *d) % record::kSecondsPerDay);
  } else {
    const auto to = ParseWhen(end, now);
    if (!to) {
      ctx.err << "vantoro-cli timers add: --end " << end << " is not a time\n";
      return kExitUsage;
    }
    // Only the time of day of --end is kept; any date it carries is dropped, and whether the end
    // lies on the next day depends only on how it compares with the start.
    e.endTime = to->seconds;
  }
  if (!days.empty()) {
    const auto d = ParseDays(days);
    if (!d) {
      ctx.err << "vantoro-cli timers add: --days " << days << " is not a set of days\n";
      return kExitUsage;
    }
    e.days = *d;
  }
  record::TVCREnvironment env = controller::TimerEnvironment(c.settings, app::ConfigLocation());
  env.channels = &c.channelList;
  record::TVCR vcr(env);
  std::string why;
  // A negative result means refusal, with the reason in why; otherwise it is the number used to
  // read the timer back, whose resolved start and end time points are printed.
  const int n = vcr.AddTimer(e, &why);
  if (n < 0) {
    ctx.err << "vantoro-cli timers add: the timer is not added: " << why << "\n";
    return kExitFailure;
  }
  const auto t = *vcr.Timer(n);
  ctx.out << "added " << ch->Name() << " " << Stamp(t.start) << " to " << Stamp(t.end) << "\n";
  return kExitOk;
}

int Remove(TimerContext& c, const std::vector<std::string>& args, CliContext& ctx) {
  // Exactly "remove N" is accepted; any other number of arguments gives nullopt and a usage error.
  const auto n = args.size() == 2 ? core::ParseInt64(args[1]) : std::nullopt;
  if (!n) {
    ctx.err << "vantoro-cli timers remove: the number of a timer is needed\n";
    return kExitUsage;
  }
  record::TVCREnvironment env = controller::TimerEnvironment(c.settings, app::ConfigLocation());
  env.channels = &c.channelList;
  record::TVCR vcr(env);
  vcr.Load();
  // The timers are read once, and the index refers to that snapshot. DeleteTimer is given the
  // entry's own number field rather than the index, and a false result is reported as the timer
  // having gone in the meantime.
  const auto timers = vcr.Timers();
  if (*n < 0 || static_cast<size_t>(*n) >= timers.size()) {
    ctx.err << "vantoro-cli timers remove: there is no timer " << *n << "\n";
    return kExitFailure;
  }
  // Only a notice; the removal goes ahead even though another copy is recording the timer.
  if (timers[static_cast<size_t>(*n)].elsewhere) ctx.err << "vantoro-cli timers remove: its recording in the other copy stops\n";
  if (!vcr.DeleteTimer(timers[static_cast<size_t>(*n)].number)) {
    ctx.err << "vantoro-cli timers remove: the timer went meanwhile\n";
    return kExitFailure;
  }
  ctx.out << "removed timer " << *n << "\n";
  return kExitOk;
}

// Waiting or recording timers of this copy, or a start or stop under way.
bool Idle(const record::TVCR& vcr) {
  // Disabled timers and timers that are done, failed or missed do not keep the loop alive; a
  // Recording history state (an interrupted recording) does, because it can resume.
  if (vcr.IsRecording() || vcr.Busy()) return false;
  for (const auto& t : vcr.Timers())
    if (t.entry.enabled && (t.history.state == record::TTimerState::Waiting ||
                            t.history.state == record::TTimerState::Recording || t.elsewhere))
      return false;
  return true;
}

int Run(TimerContext& c, const std::vector<std::string>& args, CliContext& ctx) {
  bool exitWhenIdle = false;
  // Only --exit-when-idle is accepted; anything else ends with a usage error before the table of
  // running copies is touched.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--exit-when-idle") {
      exitWhenIdle = true;
    } else {
      ctx.err << "vantoro-cli timers run: unknown argument " << args[i] << "\n";
      return kExitUsage;
    }
  }
  const auto& location = app::ConfigLocation();
  // This copy stands in the table of running copies under a label of its
  // own: the desktop program for the same folder still starts beside it and
  // each claims the tuners it opens against the other; a second `timers
  // run` for the folder finds this one and ends.
  core::Status tableError = core::Status::Ok();
  const std::unique_ptr<app::TInstanceRegistry> registry =
      app::TInstanceRegistry::Open(app::InstanceIpcNames::FromEnvironment(), &tableError);
  if (!registry) {
    ctx.err << "vantoro-cli timers run: the table of running copies cannot be opened: " << tableError.message() << "\n";
    return kExitFailure;
  }
  const auto self = app::TSingleInstance::Identity::OfThisProcess(location.ConfigFolder().string());
  // Enters this process under the timer service label for its configuration folder; the result
  // says whether another `timers run` already holds that entry or the table has no room left.
  const auto checked = registry->CheckInstance(
      {self.pid, app::kTimerServiceLabel, self.userName, "", self.configDir, self.exePath});
  if (checked.result == app::TInstanceRegistry::CheckResult::AlreadyRunning) {
    ctx.err << "vantoro-cli timers run: another `timers run` for " << location.ConfigFolder().string()
            << " runs already (process " << checked.running->Window << ")\n";
    return kExitFailure;
  }
  if (checked.result == app::TInstanceRegistry::CheckResult::TableFull) {
    ctx.err << "vantoro-cli timers run: eight copies of Vantoro run already\n";
    return kExitFailure;
  }
  // Every return from here on, including the error returns below, removes this copy from the
  // table. Because it is declared after registry, it is destroyed before the registry is.
  struct TUnregister {
    app::TInstanceRegistry& registry;
    ~TUnregister() { registry.UnregisterInstance(); }
  } unregister{*registry};
  core::SystemSleeper sleeper;
  epg::TEPGBuffer guide;
  const auto guideFile = location.ConfigFilePath("epg.dat", false);
  std::error_code ec;
  // The guide is loaded only when the file exists, and a failed load is ignored, so recording goes
  // ahead without guide data.
  if (std::filesystem::exists(guideFile, ec)) (void)guide.Load(guideFile);
  hardware::TDVBHardware::TEnvironment deviceEnv;
  deviceEnv.sleeper = &sleeper;
  deviceEnv.guide = &guide;
  deviceEnv.guideChannels = &c.channelList;
  // Every claim operation the devices make is passed to ClaimDevice with the entry's InstID, which
  // is how tuners are shared with the desktop program.
  hardware::TDVBDevice devices(c.classes.Table(), deviceEnv,
                               [&registry](const hardware::TDeviceConfig& entry, core::ClaimOp op) {
                                 return registry->ClaimDevice(entry.InstID, op);
                               });
  hardware::LoadDeviceList(devices, location.ConfigFilePath(hardware::kDeviceListFileName, true));
  if (devices.Count() == 0) {
    ctx.err << "vantoro-cli timers run: there are no devices in \"hardware.ini\"\n";
    return kExitFailure;
  }
  record::TVCREnvironment env = controller::TimerEnvironment(c.settings, location);
  env.channels = &c.channelList;
  env.devices = &devices;
  env.guide = &guide;
  // Tuning and closing files run on a worker; what it found comes back here
  // through the port, between the checks.
  core::QueueMessagePort port;
  record::TTimerWorker worker(port);
  env.tasks = &worker;
  // Set to failure by the listener on a Failed or Missed event; otherwise it stays kExitOk.
  int status = kExitOk;
  {
    // The VCR lives in an inner block, so it is destroyed before the worker, port, devices and
    // guide it points to, and before the copy is removed from the table.
    record::TVCR vcr(env);
    vcr.SetListener([&](const record::TVCREvent& e) {
      // An event without text is neither logged nor counted, even when it is a failure. std::endl
      // flushes each line, so the log keeps up when output is piped.
      if (e.text.empty()) return;
      if (e.kind == record::TVCREventKind::Failed || e.kind == record::TVCREventKind::Missed) status = kExitFailure;
      ctx.out << Stamp(std::chrono::system_clock::now()) << " " << e.text << std::endl;
    });
    vcr.Load();
    // Returns before the interrupt scope is set up, and the unregister guard still runs.
    if (exitWhenIdle && vcr.Timers().empty()) {
      ctx.err << "vantoro-cli timers run: there are no timers\n";
      return kExitFailure;
    }
    // Ctrl-C and SIGTERM are caught before "watching" says the copy is up.
    InterruptScope interrupt;
    ctx.out << Stamp(std::chrono::system_clock::now()) << " watching " << vcr.Timers().size() << " timers of "
            << env.file.string() << std::endl;
    while (!InterruptScope::Interrupted()) {
      vcr.Check();
      // Idle is tested after Check, so a timer that has just come due is started before the loop
      // can decide there is nothing left.
      if (exitWhenIdle && Idle(vcr)) break;
      // The next check at the next whole second of the wall clock; the
      // worker's results are taken meanwhile.
      const auto now = std::chrono::system_clock::now();
      // Example: if the wall clock stands at .300 s into a second, the wait is 700 ms plus 5 ms on
      // the steady clock, landing just past the next whole second.
      const auto intoSecond = now.time_since_epoch() % std::chrono::seconds(1);
      const auto until = std::chrono::steady_clock::now() + (std::chrono::seconds(1) - intoSecond) +
                         std::chrono::milliseconds(5);
      for (auto left = until - std::chrono::steady_clock::now(); left > std::chrono::nanoseconds(0);
           left = until - std::chrono::steady_clock::now())
        if (port.take(std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1)))
          worker.Deliver();
    }
    // Printed only on Ctrl-C or SIGTERM, not when --exit-when-idle ends the loop.
    if (InterruptScope::Interrupted())
      ctx.out << Stamp(std::chrono::system_clock::now()) << " ending; recordings that are still due resume at the next start"
              << std::endl;
  }
  return status;
}

}  // namespace

CliCommand TimersCommand() {
  return {"timers", "list, add, remove and run the timer recordings", kUsage,
          [](const std::vector<std::string>& args, CliContext& ctx) {
            // An empty argument list becomes an empty verb and ends up in the usage error. Each
            // subcommand receives the full args, with the verb still at args[0].
            const std::string verb = args.empty() ? std::string() : args[0];
            if (verb != "list" && verb != "add" && verb != "remove" && verb != "run") {
              ctx.err << "vantoro-cli timers: list, add, remove or run\n";
              return kExitUsage;
            }
            TimerContext c;
            if (verb == "list") return List(c, ctx);
            if (verb == "add") return Add(c, args, ctx);
            if (verb == "remove") return Remove(c, args, ctx);
            return Run(c, args, ctx);
          }};
}

}  // namespace vantoro::cli
