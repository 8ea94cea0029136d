#include "platform/ProcessRule.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tendelo {

namespace {

constexpr int KeptSessions = 8;

QHash<QString, QList<pid_t>>& startedSessions()
{
    static QHash<QString, QList<pid_t>> sessions;
    return sessions;
}

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

bool fileId(const QByteArray& path, FileId& id)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

QByteArray readSmall(const QByteArray& path, qint64 limit)
{
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(limit);
}

// A word of a shell line with its quotes taken off; words with expansions stay as they are
// (and then name no file).
QList<QByteArray> shellWords(const QByteArray& line)
{
    QList<QByteArray> words;
    QByteArray word;
    bool inWord = false;
    char quote = 0;
    for (char ch : line) {
        if (quote) {
            if (ch == quote)
                quote = 0;
            else
                word += ch;
            continue;
        }
        if (ch == '\'' || ch == '"') {
            quote = ch;
            inWord = true;
        } else if (ch == ' ' || ch == '\t') {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else if (ch == ';' || ch == '&' || ch == '|' || ch == '#') {
            break;
        } else {
            word += ch;
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

QByteArray inPath(const QByteArray& name)
{
    if (name.contains('/'))
        return name;
    const char* env = std::getenv("PATH");
    const QByteArray path = env ? QByteArray(env) : QByteArray("/usr/local/bin:/usr/bin:/bin");
    for (const QByteArray& dir : path.split(':')) {
        const QByteArray candidate = (dir.isEmpty() ? QByteArray(".") : dir) + '/' + name;
        if (::access(candidate.constData(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// A program a launcher script hands over to with `exec`, and the arguments it is given up to the
// first one that the shell would expand. A process runs it when its executable is that file and
// its command line starts with those arguments: `exec python3 /opt/app/main.py "$@"` must not
// take every python3 for the application.
struct ExecTarget {
    FileId program;
    QList<QByteArray> arguments;
};

bool expands(const QByteArray& word)
{
    for (char ch : word) {
        if (ch == '$' || ch == '`' || ch == '*' || ch == '?' || ch == '[' || ch == '~')
            return true;
    }
    return false;
}

std::vector<ExecTarget> execTargets(const QByteArray& script)
{
    std::vector<ExecTarget> out;
    for (QByteArray line : script.split('\n')) {
        const QList<QByteArray> words = shellWords(line.trimmed());
        qsizetype i = 0;
        if (words.isEmpty() || words[0] != "exec")
            continue;
        ++i;
        // exec's own options (-a NAME, -c, -l), then env and its assignments and options.
        while (i < words.size() && words[i].startsWith('-'))
            i += words[i] == "-a" ? 2 : 1;
        if (i < words.size() && (words[i] == "env" || words[i].endsWith("/env"))) {
            ++i;
            while (i < words.size() && (words[i].startsWith('-') || words[i].contains('=')))
                ++i;
        }
        while (i < words.size() && words[i].contains('=') && !words[i].startsWith('/'))
            ++i;
        if (i >= words.size() || expands(words[i]))
            continue;
        ExecTarget t;
        if (!fileId(inPath(words[i]), t.program))
            continue;
        for (++i; i < words.size() && !expands(words[i]); ++i)
            t.arguments.append(words[i]);
        out.push_back(t);
    }
    return out;
}

bool runs(const ExecTarget& t, const FileId& exe, const QList<QByteArray>& cmdline)
{
    if (!(exe == t.program) || cmdline.size() < t.arguments.size() + 1)
        return false;
    for (qsizetype k = 0; k < t.arguments.size(); ++k) {
        if (cmdline[k + 1] != t.arguments[k])
            return false;
    }
    return true;
}

struct ProcessInfo {
    char state = '?';
    pid_t session = -1;
};

bool readStat(const QByteArray& dir, ProcessInfo& info)
{
    const QByteArray stat = readSmall(dir + "/stat", 1024);
    // The command name may hold ')' and blanks: the fields follow the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // state, ppid, pgrp, session
    if (fields.size() < 4 || fields[0].isEmpty())
        return false;
    info.state = fields[0][0];
    bool ok = false;
    info.session = static_cast<pid_t>(fields[3].toLong(&ok));
    return ok;
}

bool cannotAnswer(char state)
{
    return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

} // namespace

void noteStartedSession(const QString& executable, pid_t session)
{
    QList<pid_t>& list = startedSessions()[executable];
    list.removeAll(session);
    list.append(session);
    while (list.size() > KeptSessions)
        list.removeFirst();
}

ProcessRule::ProcessRule(QString procRoot) : procRoot_(std::move(procRoot)) {}

ProbeVerdict ProcessRule::probe(const QString& title)
{
    (void)title;
    try {
        const QByteArray path = QFile::encodeName(executable_);
        FileId target;
        const bool exists = fileId(path, target);
        std::vector<ExecTarget> handedTo;
        bool script = false;
        if (exists) {
            const QByteArray head = readSmall(path, 64 * 1024);
            script = head.startsWith("#!");
            if (script)
                handedTo = execTargets(head);
        }
        const QList<pid_t> sessions = startedSessions().value(executable_);
        if (!exists && sessions.isEmpty())
            return ProbeVerdict::NotFound;

        const QByteArray root = QFile::encodeName(procRoot_);
        DIR* d = ::opendir(root.constData());
        if (!d)
            return ProbeVerdict::NotFound;
        bool any = false, live = false;
        const pid_t self = ::getpid();
        while (dirent* e = ::readdir(d)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != '\0' || pid == self)
                continue;
            const QByteArray dir = root + '/' + e->d_name;
            ProcessInfo info;
            if (!readStat(dir, info))
                continue;
            bool belongs = sessions.contains(info.session);
            FileId exe;
            const bool hasExe = !belongs && exists && fileId(dir + "/exe", exe);
            belongs = belongs || (hasExe && exe == target);
            QList<QByteArray> args;
            if (!belongs && script)
                args = readSmall(dir + "/cmdline", 64 * 1024).split('\0');
            for (const ExecTarget& t : handedTo)
                belongs = belongs || (hasExe && runs(t, exe, args));
            if (!belongs && script) {
                // An interpreter running the script: it is one of the first arguments.
                for (qsizetype i = 1; i < args.size() && i <= 2 && !belongs; ++i) {
                    if (args[i].isEmpty())
                        continue;
                    FileId id;
                    const QByteArray arg = args[i].startsWith('/') ? args[i] : dir + "/cwd/" + args[i];
                    belongs = fileId(arg, id) && id == target;
                }
            }
            if (!belongs)
                continue;
            any = true;
            if (!cannotAnswer(info.state)) {
                live = true;
                break;
            }
        }
        ::closedir(d);
        if (live)
            return ProbeVerdict::Answered;
        return any ? ProbeVerdict::Silent : ProbeVerdict::NotFound;
    } catch (...) {
        return ProbeVerdict::NotFound;
    }
}

} // namespace tendelo
