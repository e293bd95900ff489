#pragma once

#include <QStringList>

namespace torva::test
{

// Whether this test program was built with the address sanitizer (and with it the undefined-
// behaviour sanitizer, as TORVA_SANITIZE builds it).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The sanitizer reports that processes started by this one wrote to the log_path of
// ASAN_OPTIONS, LSAN_OPTIONS or UBSAN_OPTIONS since the last call, each with the process id it names, removed
// as they are taken. Empty where no log_path is set.
QStringList TakeChildSanitizerReports();

// Each test after which a child process has left a report fails, with the report printed.
void FailTestsOnChildSanitizerReports();

} // namespace torva::test
