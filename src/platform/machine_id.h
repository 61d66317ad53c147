// The machine identifier sent to the hosted backend. Owns the reading of the
// system's machine id and its application-specific digest; the raw id never
// leaves the machine. Called by get_hardware_id and by every builder of a
// hosted-proxy client. Pure apart from reading files; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pelu::platform {

// Answered when no machine id can be read.
inline constexpr const char* kMachineIdFallback = "generic-kalm-id";
// The key of the digest: the application identifier.
inline constexpr const char* kMachineIdDigestKey = "com.morvanta.pelu";

// Where the system keeps its machine id, in the order they are tried.
std::vector<std::filesystem::path> machine_id_sources();

// Lower-case hex HMAC-SHA-256 of `id`, keyed with kMachineIdDigestKey.
std::string machine_id_digest(std::string_view id);

// The digest of the first readable, non-empty id among `sources` (its first
// line, surrounding white space removed), else kMachineIdFallback. Files are
// read anew on every call.
std::string get_machine_id(const std::vector<std::filesystem::path>& sources);
// The same over machine_id_sources(): /etc/machine-id, /var/lib/dbus/machine-id.
std::string get_machine_id();

}  // namespace pelu::platform
