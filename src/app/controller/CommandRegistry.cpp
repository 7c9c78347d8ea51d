/*
 * Keeps two maps in step, number to command and name to number, so that a command can be found and
 * run by either key. Register first removes any entry that shares the new number or the new name,
 * so each number and each name leads to exactly one command.
 */
#include "app/controller/CommandRegistry.h"

namespace vantoro::app::controller {

void TCommandRegistry::Register(int32_t number, const std::string& name, Action action, EnabledRule enabled) {
  // Example: registering 9 "actChUp" after 9 "actUp" drops the name "actUp", so NumberOf("actUp")
  // then finds nothing.
  if (auto old = commands_.find(number); old != commands_.end()) numbers_.erase(old->second.name);
  if (auto old = numbers_.find(name); old != numbers_.end()) commands_.erase(old->second);
  commands_[number] = Command{name, std::move(action), std::move(enabled)};
  numbers_[name] = number;
}

std::optional<int32_t> TCommandRegistry::NumberOf(std::string_view name) const {
  auto it = numbers_.find(name);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

bool TCommandRegistry::IsEnabled(int32_t number) const {
  auto it = commands_.find(number);
  // A command without an enabled rule counts as always enabled.
  return it != commands_.end() && (!it->second.enabled || it->second.enabled());
}

bool TCommandRegistry::Execute(int32_t number) const {
  auto it = commands_.find(number);
  if (it == commands_.end()) return false;
  // Copied: the action may register commands again.
  const Command command = it->second;
  if ((!command.enabled || command.enabled()) && command.action) command.action();
  return true;
}

bool TCommandRegistry::Execute(std::string_view name) const {
  const auto number = NumberOf(name);
  return number && Execute(*number);
}

}  // namespace vantoro::app::controller
