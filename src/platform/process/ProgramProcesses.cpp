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

// A script's lines as the shell reads them: a backslash at the end of a line joins the next one
// (launchers spread a long exec line over several).
QList<QByteArray> logicalLines(QByteArray script)
{
    script.replace("\\\r\n", "").replace("\\\n", "");
    return script.split('\n');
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
            else if (ch == '\\' && quote == '"' && i + 1 < line.size() && std::strchr("$`\"\\", line[i + 1]))
                word += line[++i];
            else
                word += ch;
            continue;
        }
        if (ch == '\\') {
            // The next character stands for itself.
            if (i + 1 < line.size())
                word += line[++i];
            inWord = true;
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
    QByteArray path;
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

// What a script assigns to its variables (NAME=VALUE, also after export or readonly), each
// value as written; a name assigned in several places keeps each value (branches of an `if`).
using Assignments = QHash<QByteArray, QList<QByteArray>>;

Assignments assignmentsOf(const QByteArray& script)
{
    Assignments out;
    for (const QByteArray& line : logicalLines(script)) {
        const QList<QByteArray> words = shellWords(line.trimmed());
        qsizetype i = 0;
        if (i < words.size() && (words[i] == "export" || words[i] == "readonly"))
            ++i;
        for (; i < words.size() && isAssignment(words[i]); ++i) {
            const qsizetype eq = words[i].indexOf('=');
            QList<QByteArray>& values = out[words[i].left(eq)];
            if (values.size() < 8 && !values.contains(words[i].mid(eq + 1)))
                values.append(words[i].mid(eq + 1));
        }
    }
    return out;
}

// A word with its plain variables ($NAME, ${NAME}) replaced by what the script assigns them,
// each combination once. Nothing when the word needs more than that: a variable the script does
// not set (it comes from outside, or from a file it sources), a command's output, an argument,
// a pattern, or a value that refers to itself.
QList<QByteArray> expandWord(const QByteArray& word, const Assignments& vars, int depth = 0)
{
    constexpr qsizetype MaxResults = 16;
    if (depth > 8)
        return {};
    QList<QByteArray> results{QByteArray()};
    for (qsizetype i = 0; i < word.size();) {
        const char ch = word[i];
        if (ch == '`' || ch == '*' || ch == '?' || ch == '[' || (ch == '~' && i == 0))
            return {};
        if (ch != '$') {
            for (QByteArray& r : results)
                r += ch;
            ++i;
            continue;
        }
        qsizetype start = i + 1, end;
        const bool braced = start < word.size() && word[start] == '{';
        if (braced)
            ++start;
        end = start;
        while (end < word.size()
               && (std::isalnum(static_cast<unsigned char>(word[end])) || word[end] == '_'))
            ++end;
        if (end == start || std::isdigit(static_cast<unsigned char>(word[start])))
            return {};
        if (braced && (end >= word.size() || word[end] != '}'))
            return {};
        const auto found = vars.constFind(word.mid(start, end - start));
        if (found == vars.constEnd())
            return {};
        QList<QByteArray> values;
        for (const QByteArray& v : *found) {
            for (const QByteArray& e : expandWord(v, vars, depth + 1)) {
                if (!values.contains(e))
                    values.append(e);
            }
        }
        if (values.isEmpty())
            return {};
        QList<QByteArray> next;
        for (const QByteArray& r : results) {
            for (const QByteArray& v : values) {
                if (next.size() < MaxResults)
                    next.append(r + v);
            }
        }
        results = next;
        i = braced ? end + 1 : end;
    }
    return results;
}

std::vector<ExecTarget> execTargets(const QByteArray& script, const Assignments& vars)
{
    std::vector<ExecTarget> out;
    for (QByteArray line : logicalLines(script)) {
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
        if (i >= words.size())
            continue;
        // The program may be named through the script's own variables (exec $LIBDIR/$APPNAME):
        // each file it can be.
        const QList<QByteArray> programs = expands(words[i]) ? expandWord(words[i], vars) : QList<QByteArray>{words[i]};
        QList<QByteArray> arguments;
        for (qsizetype k = i + 1; k < words.size() && !expands(words[k]); ++k)
            arguments.append(words[k]);
        for (const QByteArray& program : programs) {
            ExecTarget t;
            t.path = inPath(program);
            if (!fileId(t.path, t.program))
                continue;
            t.arguments = arguments;
            out.push_back(t);
        }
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
QSet<QByteArray> namedFolders(const QByteArray& script, const Assignments& vars)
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
    // A folder built from the script's variables (LIBDIR=/usr/lib/$APPNAME).
    for (auto it = vars.constBegin(); it != vars.constEnd(); ++it) {
        for (const QByteArray& value : it.value()) {
            if (!value.contains('$'))
                continue;
            for (const QByteArray& path : expandWord(value, vars)) {
                if (path.startsWith('/') && path.size() > 1 && std::all_of(path.begin(), path.end(), pathChar)) {
                    add(path);
                    add(folderOf(path));
                }
            }
        }
    }
    return out;
}

// How the processes of one file are told: the file itself, and for a script what it runs.
struct Rules {
    FileId target;
    bool exists = false;
    bool script = false;
    std::vector<ExecTarget> handedTo;
    // A launcher that runs a program of its own name from another folder it names (Debian's
    // /usr/bin/chromium runs /usr/lib/chromium/chromium): the name and those folders.
    QByteArray name;
    QSet<QByteArray> folders;
    // Launchers that hand over to another script (exec chromium --kiosk URL, where chromium is
    // a wrapper itself): that script's rules, with the arguments it is given.
    struct Hop {
        std::unique_ptr<Rules> rules;
        QList<QByteArray> arguments;
    };
    std::vector<Hop> hops;

    // Hops followed at most: a launcher that calls a wrapper that calls the program is two.
    static constexpr int MaxHops = 4;

    static std::unique_ptr<Rules> of(const QByteArray& path, int depth)
    {
        auto r = std::make_unique<Rules>();
        r->exists = fileId(path, r->target);
        if (!r->exists)
            return r;
        const QByteArray head = readSmall(path, 64 * 1024);
        r->script = head.startsWith("#!");
        if (!r->script)
            return r;
        const Assignments vars = assignmentsOf(head);
        r->handedTo = execTargets(head, vars);
        r->name = path.mid(path.lastIndexOf('/') + 1);
        r->folders = namedFolders(head, vars);
        r->folders.remove(folderOf(path)); // there, that name is the script itself
        if (depth < MaxHops) {
            for (const ExecTarget& t : r->handedTo) {
                if (t.program == r->target)
                    continue;
                auto next = of(t.path, depth + 1);
                if (next->script)
                    r->hops.push_back({std::move(next), t.arguments});
            }
        }
        return r;
    }

    // Whether the process whose /proc folder is `dir` runs this file or what it hands over to.
    bool runBy(const QByteArray& dir, bool hasExe, const FileId& exe, const QList<QByteArray>& args) const
    {
        if (!exists)
            return false;
        if (hasExe && exe == target)
            return true;
        if (!script)
            return false;
        if (hasExe && !folders.isEmpty()) {
            const QByteArray path = linkTarget(dir + "/exe");
            if (path.mid(path.lastIndexOf('/') + 1) == name && folders.contains(folderOf(path)))
                return true;
        }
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
        // What the next script runs, given our arguments: it may put flags of its own before
        // them or move them (Debian's chromium wrapper moves unknown flags to the end), so each
        // must be there, in any place.
        for (const Hop& h : hops) {
            const bool given = std::all_of(h.arguments.begin(), h.arguments.end(), [&](const QByteArray& a) {
                return std::find(args.begin() + std::min<qsizetype>(1, args.size()), args.end(), a) != args.end();
            });
            if (given && h.rules->runBy(dir, hasExe, exe, args))
                return true;
        }
        return false;
    }
};

} // namespace

struct ProgramProcesses::Data {
    QByteArray procRoot;
    std::unique_ptr<Rules> rules;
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
        if (!rules->exists)
            return false;
        FileId exe;
        const bool hasExe = fileId(dir + "/exe", exe);
        if (hasExe && exe == rules->target)
            return true;
        if (!rules->script)
            return false;
        return rules->runBy(dir, hasExe, exe, readSmall(dir + "/cmdline", 64 * 1024).split('\0'));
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
    d_->rules = Rules::of(QFile::encodeName(executable), 0);
    d_->sessions = std::move(ours);
}

ProgramProcesses::~ProgramProcesses() = default;

std::vector<ProgramProcesses::Process> ProgramProcesses::list() const
{
    std::vector<Process> out;
    if (!d_->rules->exists && d_->sessions.empty())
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
    if (pid <= 0 || pid == ::getpid() || (!d_->rules->exists && d_->sessions.empty()))
        return false;
    const QByteArray path = d_->procRoot + '/' + QByteArray::number(pid);
    const std::optional<ProcStat> info = readProcStat(pid, d_->procRoot);
    return info && d_->belongs(path, *info);
}

} // namespace tendelo
