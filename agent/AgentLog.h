#pragma once
// The agent's messages: one line each on standard error, after the process's name and id, where
// the supervisor (or whoever started the agent) collects them.

#include <string>

namespace orvane::agent {

void agentSay(const std::string& line);

}  // namespace orvane::agent
