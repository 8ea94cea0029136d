/*
 * Finds the running processes that belong to one configured program by reading a proc tree. The
 * constructor takes a snapshot: the program's file identity, whether it is a script, the programs
 * it hands over to, and the sessions noted for it so far. The listing and the single-pid check
 * then read each process's stat line and leave the verdict to the same test, so they agree.
 * Sessions live in a process-wide table keyed by the executable string, so one must be noted under
 * that same string before an object is built for that object to see it.
 */
#include "platform/ProgramProcesses.h"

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

// The table has no lock, so callers must not let accesses from several threads overlap while one
// of them writes.
QHash<QString, QList<pid_t>>& sessionTable()
{
    static QHash<QString, QList<pid_t>> sessions;
    return sessions;
}

// Device and inode together identify a file, so a symlink or hard link to the program compares
// equal where path strings would differ.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

// stat follows links, which is what lets a process's exe link yield the identity of its binary. On
// false, `id` is left untouched.
bool fileId(const QByteArray& path, FileId& id)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

// An unreadable file and an empty one both come back as empty bytes, so callers treat the two
// alike.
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
            // Set at the opening quote, so that '' still counts as a word although it adds no
            // characters.
            inWord = true;
        } else if (ch == ' ' || ch == '\t') {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else if (ch == ';' || ch == '&' || ch == '|' || ch == '#') {
            // Only the first command of the line matters. A word in progress is still kept: `exec
            // app&` gives "exec" and "app".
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

// Looks a bare name up as a shell would, but with the PATH of this process. A name with a slash is
// returned unchecked; one not found gives an empty path, which fileId rejects.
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

// Only lines whose first word is `exec` count. For `exec env LANG=C /opt/app/bin -x "$@"` the
// index passes env and the assignment, /opt/app/bin becomes the program, and the arguments stop at
// `$@`, leaving just "-x".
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

// Element 0 of the command line is the program's own name, so argument k is compared with element
// k + 1. Further elements are ignored, since the script may pass on arguments known only at run
// time.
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

// `info` is meaningful only when this returns true. For "42 (a) b) S 1 42 40" the text after the
// last ')' splits into S, 1, 42, 40: state S, session 40.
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

} // namespace

struct ProgramProcesses::Data {
    QByteArray procRoot;
    FileId target;
    bool exists = false;
    bool script = false;
    std::vector<ExecTarget> handedTo;
    QList<pid_t> sessions;

    // Whether the process whose /proc folder is `dir` belongs, given its stat line.
    bool belongs(const QByteArray& dir, const ProcessInfo& info) const
    {
        // Checked first because it needs neither the exe link nor the program's file, so a noted
        // session still matches after the file is gone.
        if (sessions.contains(info.session))
            return true;
        if (!exists)
            return false;
        FileId exe;
        const bool hasExe = fileId(dir + "/exe", exe);
        if (hasExe && exe == target)
            return true;
        if (!script)
            return false;
        const QList<QByteArray> args = readSmall(dir + "/cmdline", 64 * 1024).split('\0');
        for (const ExecTarget& t : handedTo) {
            if (hasExe && runs(t, exe, args))
                return true;
        }
        // An interpreter running the script: it is one of the first arguments.
        for (qsizetype i = 1; i < args.size() && i <= 2; ++i) {
            // The NUL that ends a command line leaves an empty last element.
            if (args[i].isEmpty())
                continue;
            FileId id;
            // A relative argument is resolved against that process's working directory, not ours:
            // `sh run.sh` in process 42 becomes <procRoot>/42/cwd/run.sh.
            const QByteArray arg = args[i].startsWith('/') ? args[i] : dir + "/cwd/" + args[i];
            if (fileId(arg, id) && id == target)
                return true;
        }
        return false;
    }
};

ProgramProcesses::ProgramProcesses(const QString& executable, const QString& procRoot)
    : d_(std::make_unique<Data>())
{
    d_->procRoot = QFile::encodeName(procRoot);
    const QByteArray path = QFile::encodeName(executable);
    d_->exists = fileId(path, d_->target);
    if (d_->exists) {
        const QByteArray head = readSmall(path, 64 * 1024);
        d_->script = head.startsWith("#!");
        if (d_->script)
            d_->handedTo = execTargets(head);
    }
    d_->sessions = sessionTable().value(executable);
}

ProgramProcesses::~ProgramProcesses() = default;

std::vector<ProgramProcesses::Process> ProgramProcesses::list() const
{
    std::vector<Process> out;
    // With no file and no sessions nothing could match, so the walk is skipped.
    if (!d_->exists && d_->sessions.isEmpty())
        return out;
    DIR* dir = ::opendir(d_->procRoot.constData());
    if (!dir)
        return out;
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Keeps only the entries that are wholly a positive number, and leaves out this process
        // itself.
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const QByteArray path = d_->procRoot + '/' + e->d_name;
        ProcessInfo info;
        if (readStat(path, info) && d_->belongs(path, info))
            out.push_back({static_cast<pid_t>(pid), info.state, info.session});
    }
    ::closedir(dir);
    return out;
}

bool ProgramProcesses::owns(pid_t pid) const
{
    if (pid <= 0 || pid == ::getpid() || (!d_->exists && d_->sessions.isEmpty()))
        return false;
    const QByteArray path = d_->procRoot + '/' + QByteArray::number(pid);
    ProcessInfo info;
    return readStat(path, info) && d_->belongs(path, info);
}

// Stopped (T), traced (t), zombie (Z) and dead (X) processes run no code; sleeping ones (S, D) are
// not counted here.
bool ProgramProcesses::cannotAnswer(char state)
{
    return state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

void noteStartedSession(const QString& executable, pid_t session)
{
    QList<pid_t>& list = sessionTable()[executable];
    // Noting a known session again moves it to the newest end instead of duplicating it. With 1 to
    // 8 kept, noting 3 drops nothing, while noting 9 pushes out 1.
    list.removeAll(session);
    list.append(session);
    while (list.size() > KeptSessions)
        list.removeFirst();
}

std::vector<pid_t> startedSessions(const QString& executable)
{
    const QList<pid_t> list = sessionTable().value(executable);
    return {list.begin(), list.end()};
}

} // namespace tendelo
