#include "platform/process/ProgramProcesses.h"

#include "platform/process/ProcessState.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tendelo {

namespace {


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

// The words of a shell line with their quotes taken off; words with expansions stay as they are
// (and then name no file). Redirections (`>>'app.out'`, `2>&1`, `<in`) are the shell's, not the
// program's: they are left out, with the file or descriptor they name.
QList<QByteArray> shellWords(const QByteArray& line)
{
    QList<QByteArray> words;
    QByteArray word;
    bool inWord = false;
    char quote = 0;
    bool redirection = false; // the word being read is the target of a redirection
    auto endWord = [&] {
        if (inWord && !redirection)
            words.append(word);
        if (inWord)
            redirection = false;
        word.clear();
        inWord = false;
    };
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char ch = line[i];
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
            endWord();
        } else if (ch == '>' || ch == '<' || (ch == '&' && i + 1 < line.size() && line[i + 1] == '>')) {
            // A word of digits right before it is the descriptor redirected (2>&1).
            const bool descriptor = inWord && !word.isEmpty()
                && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (descriptor) {
                word.clear();
                inWord = false;
            } else {
                endWord();
            }
            // The operator: >, >>, >&, >|, <, <<, <&, <>, &>, &>>.
            while (i + 1 < line.size() && line[i + 1] != '\0' && std::strchr("<>&|", line[i + 1]))
                ++i;
            redirection = true;
        } else if (ch == ';' || ch == '&' || ch == '|' || (ch == '#' && !inWord)) {
            break;
        } else {
            word += ch;
            inWord = true;
        }
    }
    endWord();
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

// NAME=VALUE with NAME a shell variable name.
bool isAssignment(const QByteArray& word)
{
    const qsizetype eq = word.indexOf('=');
    if (eq <= 0 || !(std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_'))
        return false;
    for (qsizetype k = 1; k < eq; ++k) {
        if (!(std::isalnum(static_cast<unsigned char>(word[k])) || word[k] == '_'))
            return false;
    }
    return true;
}

std::vector<ExecTarget> execTargets(const QByteArray& script)
{
    std::vector<ExecTarget> out;
    for (QByteArray line : script.split('\n')) {
        const QList<QByteArray> words = shellWords(line.trimmed());
        qsizetype i = 0;
        // Assignments for the program may come first: GDK_BACKEND=wayland exec PROGRAM.
        while (i < words.size() && isAssignment(words[i]))
            ++i;
        if (i >= words.size() || words[i] != "exec")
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

QByteArray linkTarget(const QByteArray& path)
{
    char buf[4096];
    const ssize_t n = ::readlink(path.constData(), buf, sizeof buf);
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? QByteArray(buf, n) : QByteArray();
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

bool pathChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_'
        || c == '-' || c == '+' || c == '/';
}

// Every folder a script names by an absolute path: a path itself (LIBDIR=/usr/lib/chromium) and
// the folder of one (exec /usr/lib/app/app), as written and with links resolved. The #! line
// names the interpreter, not what the script runs.
QSet<QByteArray> namedFolders(const QByteArray& script)
{
    QSet<QByteArray> out;
    auto add = [&](QByteArray p) {
        while (p.size() > 1 && p.endsWith('/'))
            p.chop(1);
        out.insert(p);
        char real[PATH_MAX];
        if (::realpath(p.constData(), real))
            out.insert(QByteArray(real));
    };
    const qsizetype body = script.indexOf('\n');
    for (qsizetype i = body < 0 ? script.size() : body; i < script.size(); ++i) {
        if (script[i] != '/' || (i > 0 && pathChar(script[i - 1])))
            continue;
        qsizetype end = i;
        while (end < script.size() && pathChar(script[end]))
            ++end;
        const QByteArray path = script.mid(i, end - i);
        i = end;
        if (path.size() < 2)
            continue;
        add(path);
        add(folderOf(path));
    }
    return out;
}

} // namespace

struct ProgramProcesses::Data {
    QByteArray procRoot;
    FileId target;
    bool exists = false;
    bool script = false;
    std::vector<ExecTarget> handedTo;
    // A launcher that runs a program of its own name from another folder it names (Debian's
    // /usr/bin/chromium runs /usr/lib/chromium/chromium): the name and those folders.
    QByteArray name;
    QSet<QByteArray> folders;
    std::vector<OurSession> sessions;

    const OurSession* startedIn(pid_t session) const
    {
        for (const OurSession& s : sessions) {
            if (s.session == session)
                return &s;
        }
        return nullptr;
    }

    // Whether the process whose /proc folder is `dir` belongs, given its stat line.
    bool belongs(const QByteArray& dir, const ProcStat& info) const
    {
        if (startedIn(info.session))
            return true;
        if (!exists)
            return false;
        FileId exe;
        const bool hasExe = fileId(dir + "/exe", exe);
        if (hasExe && exe == target)
            return true;
        if (!script)
            return false;
        if (hasExe && !folders.isEmpty()) {
            const QByteArray path = linkTarget(dir + "/exe");
            if (path.mid(path.lastIndexOf('/') + 1) == name && folders.contains(folderOf(path)))
                return true;
        }
        const QList<QByteArray> args = readSmall(dir + "/cmdline", 64 * 1024).split('\0');
        for (const ExecTarget& t : handedTo) {
            if (hasExe && runs(t, exe, args))
                return true;
        }
        // An interpreter running the script: it is one of the first arguments.
        for (qsizetype i = 1; i < args.size() && i <= 2; ++i) {
            if (args[i].isEmpty())
                continue;
            FileId id;
            const QByteArray arg = args[i].startsWith('/') ? args[i] : dir + "/cwd/" + args[i];
            if (fileId(arg, id) && id == target)
                return true;
        }
        return false;
    }

    // The main processes among those that belong: in a session we started, its first process
    // alone (its helpers neither keep it alive nor stop it); elsewhere each one whose parent does
    // not belong (a helper runs under the program that started it).
    void markMain(std::vector<Process>& found) const
    {
        QSet<pid_t> pids;
        for (const Process& p : found)
            pids.insert(p.pid);
        for (size_t i = 0; i < found.size(); ++i) {
            if (const OurSession* s = startedIn(found[i].session))
                found[i].main = s->main == 0 ? found[i].pid == s->session
                                             : found[i].pid == s->main && found[i].started == s->mainStarted;
            else
                found[i].main = !pids.contains(found[i].parent);
        }
    }
};

ProgramProcesses::ProgramProcesses(const QString& executable, std::vector<OurSession> ours,
                                   const QString& procRoot)
    : d_(std::make_unique<Data>())
{
    d_->procRoot = QFile::encodeName(procRoot);
    const QByteArray path = QFile::encodeName(executable);
    d_->exists = fileId(path, d_->target);
    if (d_->exists) {
        const QByteArray head = readSmall(path, 64 * 1024);
        d_->script = head.startsWith("#!");
        if (d_->script) {
            d_->handedTo = execTargets(head);
            d_->name = path.mid(path.lastIndexOf('/') + 1);
            d_->folders = namedFolders(head);
            d_->folders.remove(folderOf(path)); // there, that name is the script itself
        }
    }
    d_->sessions = std::move(ours);
}

ProgramProcesses::~ProgramProcesses() = default;

std::vector<ProgramProcesses::Process> ProgramProcesses::list() const
{
    std::vector<Process> out;
    if (!d_->exists && d_->sessions.empty())
        return out;
    const pid_t self = ::getpid();
    for (pid_t pid : processIds(d_->procRoot)) {
        if (pid == self)
            continue;
        const QByteArray path = d_->procRoot + '/' + QByteArray::number(pid);
        const std::optional<ProcStat> info = readProcStat(pid, d_->procRoot);
        if (info && d_->belongs(path, *info)) {
            Process p;
            p.pid = pid;
            p.parent = info->parent;
            p.session = info->session;
            p.started = info->started;
            p.threads = threadsOf(pid, d_->procRoot);
            out.push_back(p);
        }
    }
    d_->markMain(out);
    return out;
}

bool ProgramProcesses::owns(pid_t pid) const
{
    if (pid <= 0 || pid == ::getpid() || (!d_->exists && d_->sessions.empty()))
        return false;
    const QByteArray path = d_->procRoot + '/' + QByteArray::number(pid);
    const std::optional<ProcStat> info = readProcStat(pid, d_->procRoot);
    return info && d_->belongs(path, *info);
}

} // namespace tendelo
