/*
 * Keeps two maps in step, number to Command and name to number. Register drops any entry with the
 * same number or the same name first, so each number and each name appears at most once.
 */
#include "controller/CommandRegistry.h"

namespace vantoro::controller {

void TCommandRegistry::Register(int32_t number, const std::string& name, const std::string& caption, Action action,
                                Rule enabled, Rule checked) {
  // Example: if number 5 was "a" and name "b" was number 7, registering 5 as "b" removes "a" and
  // 7.
  if (auto old = commands_.find(number); old != commands_.end()) numbers_.erase(old->second.name);
  if (auto old = numbers_.find(name); old != numbers_.end()) commands_.erase(old->second);
  commands_[number] = Command{name, caption, std::move(action), std::move(enabled), std::move(checked)};
  numbers_[name] = number;
}

const TCommandRegistry::Command* TCommandRegistry::Find(int32_t number) const {
  auto it = commands_.find(number);
  return it == commands_.end() ? nullptr : &it->second;
}

std::optional<int32_t> TCommandRegistry::NumberOf(std::string_view name) const {
  auto it = numbers_.find(name);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

std::string TCommandRegistry::NameOf(int32_t number) const {
  const Command* c = Find(number);
  return c ? c->name : std::string();
}

std::string TCommandRegistry::CaptionOf(int32_t number) const {
  const Command* c = Find(number);
  return c ? c->caption : std::string();
}

bool TCommandRegistry::IsEnabled(int32_t number) const {
  const Command* c = Find(number);
  // A command without an enabled rule counts as enabled.
  return c && (!c->enabled || c->enabled());
}

bool TCommandRegistry::IsCheckable(int32_t number) const {
  const Command* c = Find(number);
  return c && c->checked;
}

bool TCommandRegistry::IsChecked(int32_t number) const {
  const Command* c = Find(number);
  return c && c->checked && c->checked();
}

bool TCommandRegistry::Execute(int32_t number) const {
  const Command* found = Find(number);
  if (!found) return false;
  // Copied: the action may register commands again.
  const Command command = *found;
  // Returns true whenever the number is known, even when the command is disabled or has no action
  // and nothing runs.
  if ((!command.enabled || command.enabled()) && command.action) command.action();
  return true;
}

bool TCommandRegistry::Execute(std::string_view name) const {
  const auto number = NumberOf(name);
  return number && Execute(*number);
}

}  // namespace vantoro::controller
