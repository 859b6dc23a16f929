/*
 * Turns each problem into one line of text, drops a text that was reported before, and passes the
 * rest to the hook or holds them. Setting a hook or calling write_held_problems empties what is
 * held.
 */
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/host_reads.hpp"
#include "local_client/problems.hpp"

namespace {

struct Problem {
    Severity severity;
    std::string text;
};

SteamAPIWarningMessageHook_t problem_hook = nullptr;
std::vector<Problem> held_problems;
std::unordered_set<std::string> reported_texts;

void deliver(const Problem& problem)
{
    problem_hook(static_cast<int>(problem.severity), problem.text.c_str());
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
    // A text that is only held counts as reported too. The set takes a copy, since the text itself
    // moves into the Problem below.
    if (!reported_texts.insert(text).second)
        return;
    Problem problem{severity, std::move(text)};
    if (problem_hook)
        deliver(problem);
    else
        held_problems.push_back(std::move(problem));
}

void set_problem_hook(SteamAPIWarningMessageHook_t hook)
{
    problem_hook = hook;
    if (!problem_hook)
        return;
    // The held list is emptied before the first call, so a hook that sets a hook again from inside
    // is not handed the same problems twice.
    std::vector<Problem> waiting = std::exchange(held_problems, {});
    for (const Problem& problem : waiting)
        deliver(problem);
}

void write_held_problems(std::FILE* stream)
{
    for (const Problem& problem : held_problems)
        std::fprintf(stream, "%s\n", problem.text.c_str());
    held_problems.clear();
}
