#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/host_reads.hpp"
#include "local_client/client_process.hpp"
#include "local_client/problems.hpp"

namespace {

using Problem = ProblemReports::Problem;

void deliver(SteamAPIWarningMessageHook_t hook, const Problem& problem)
{
    hook(static_cast<int>(problem.severity), problem.text.c_str());
}

}  // namespace

void report_problem(Severity severity, const std::filesystem::path& file, int line,
                    std::string_view what)
{
    std::string text = utf8_text(file);
    if (line > 0)
        text += ':' + std::to_string(line);
    text += severity == Severity::warning ? ": warning: " : ": note: ";
    text += what;
    ProblemReports& reports = client_process().problems;
    if (!reports.reported_texts.insert(text).second)
        return;
    Problem problem{severity, std::move(text)};
    if (reports.hook)
        deliver(reports.hook, problem);
    else
        reports.held.push_back(std::move(problem));
}

void set_problem_hook(SteamAPIWarningMessageHook_t hook)
{
    ProblemReports& reports = client_process().problems;
    reports.hook = hook;
    if (!reports.hook)
        return;
    std::vector<Problem> waiting = std::exchange(reports.held, {});
    for (const Problem& problem : waiting)
        deliver(reports.hook, problem);
}

void write_held_problems(std::FILE* stream)
{
    ProblemReports& reports = client_process().problems;
    for (const Problem& problem : reports.held)
        std::fprintf(stream, "%s\n", problem.text.c_str());
    reports.held.clear();
}
