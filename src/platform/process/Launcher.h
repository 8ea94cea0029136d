#pragma once

#include <QByteArray>
#include <QList>

#include <sys/types.h>

namespace tendelo {

// Starts `program` (a path, used exactly as given: no PATH search, no shell) with the argument
// vector `argv`, detached from us: a session of its own, standard input from /dev/null, our
// working directory and environment, none of our descriptors beyond 0-2, signal dispositions and
// mask at their defaults, and never our child (so never our zombie). Returns 0 once the program
// runs, otherwise the errno of what failed (ENOEXEC: the file is not a program).
// `env` (NAME=VALUE entries) replaces our environment when given. `session`, when given, receives
// the id of the session the program runs in (what it starts stays in it unless it leaves).
int startDetached(const QByteArray& program, const QList<QByteArray>& argv,
                  const QList<QByteArray>* env = nullptr, pid_t* session = nullptr);

// As startDetached, but the program stays our child, leader of a session of its own (its pid
// names the session), so that its end and exit status can be known. `*pidfd` receives a pidfd
// of it (close-on-exec); the caller must reap it (the process control does).
int startChild(const QByteArray& program, const QList<QByteArray>& argv,
               const QList<QByteArray>* env, pid_t* pid, int* pidfd);

} // namespace tendelo
