// The results page (report.cpp): every row judged against its target, in Markdown, and the
// header that says where and when it was measured.
#pragma once

#include <string>

struct TBenchConfig;
struct TResults;

// The tables: the main one, the Windows build's under wine, PuTTY's and the Windows start-up's;
// then the problems met, if any.
std::string Report(const TBenchConfig& c, const TResults& r);
std::string MachineHeader(const TBenchConfig& c);
// RESULTS.md: the header and the table, with a link to METHOD.md beside it for how each figure
// is taken, then where start-up time and memory go, from the yardsticks of the same run.
std::string ResultsPage(const std::string& header, const std::string& table, const TResults& r);
