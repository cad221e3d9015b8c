// Does a host answer one ICMP echo request? Runs the system's ping program
// (through the process runner) and reads its exit status and output.
#pragma once

#include <string>

namespace zrv {

// Waits up to about timeoutMs (rounded to whole seconds, at least one) plus
// the program's start. False for every failure: program missing, no answer,
// unknown host, or a host text that is refused before ping runs (empty,
// starting with "-", or holding blanks or control characters). Output gets
// what the program printed, or the reason of a refusal.
bool Ping(const std::string& host, int timeoutMs, std::string& output);

}  // namespace zrv
