#include "platform/probe/WindowProbe.h"

namespace tendelo {

namespace {

// '*' and '?' only: a title is free text, so brackets, dots and slashes are plain characters.
// Greedy with one point of return, linear in practice for titles.
bool wildcardMatch(const QString& text, const QString& pattern)
{
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        // A '*' of the pattern is always a wildcard, also where the title has a '*' itself (an
        // editor marks a changed document so).
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starP = p++;
            starT = t;
        } else if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || pattern[p] == text[t])) {
            ++t;
            ++p;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

} // namespace

bool titleMatches(const QString& title, const QString& wanted, TitleMatch how)
{
    return how == TitleMatch::Pattern ? wildcardMatch(title, wanted) : title == wanted;
}

} // namespace tendelo
