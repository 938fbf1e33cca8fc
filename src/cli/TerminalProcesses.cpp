/*
 * Serves several terminals, each by a child process of this program, at most command.jobs at a
 * time, and gathers exit codes, results and JSON in the order of the targets. run starts the first
 * children and waits in an event loop; the signals of each QProcess bring its output to passOn and
 * its end to finish, after which startMore starts the next one or ends the loop. The handlers run
 * in the thread of that loop, so the counters need no lock. With options.hold the Result lines and
 * JSON objects are kept for the caller; without it they are told as they come.
 */
#include "cli/TerminalProcesses.h"

#include "cli/Console.h"
#include "cli/Interrupt.h"
#include "cli/RunOutcome.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace tav::cli {

namespace {

// Serves the terminals at once, each in a process of its own (this program for one terminal);
// their lines are passed on with the terminal's address in front.
class TerminalProcesses {
public:
    TerminalProcesses(const Command& command, const QStringList& projects, const QList<Target>& targets,
                      Console& console, const ProcessOptions& options)
        : m_command(command)
        , m_console(console)
        , m_options(options)
    {
        // Each Job stays at a fixed address on the heap, as the signal handlers in start keep a
        // reference to it. A project list shorter than the targets leaves the rest with an empty
        // project, and so without --project.
        for (qsizetype i = 0; i < targets.size(); ++i)
            m_jobs.push_back(std::make_unique<Job>(targets[i], projects.value(i)));
    }

    QList<ProcessResult> run()
    {
        QTimer watch;
        // An interrupt is noticed by asking every 100 ms. The running children are told to end
        // just once, which m_stopping sees to, and the loop goes on until they have ended.
        QObject::connect(&watch, &QTimer::timeout, [this] {
            if (interrupted() && !m_stopping) {
                m_stopping = true;
                for (const auto& job : m_jobs)
                    if (job->process && job->process->state() != QProcess::NotRunning)
                        job->process->terminate();
            }
            startMore();
        });
        watch.start(100);
        startMore();
        // With no targets, or an interrupt before the first start, there is nothing to wait for,
        // and the quit that startMore has then called would not reach a loop entered later.
        if (m_running > 0)
            m_loop.exec();

        QList<ProcessResult> results;
        for (const auto& job : m_jobs) {
            // The code stays -1 until a child has ended or failed to launch. A child that could
            // not be launched therefore counts as started too; only those whose turn never came do
            // not.
            const bool started = job->code >= 0;
            if (!started && !m_options.hold)
                m_console.report(job->target.address, QStringLiteral("Result: not started (interrupted)"));
            results << ProcessResult{started, started ? job->code : exitcode::Failed, job->result, job->json};
        }
        return results;
    }

private:
    struct Job {
        Job(Target t, QString p)
            : target(std::move(t))
            , project(std::move(p))
        {
        }
        Target target;
        QString project;
        std::unique_ptr<QProcess> process;
        QByteArray out;
        QByteArray err;
        bool resultSeen = false;
        int code = -1;
        QString result;   // held back
        QJsonObject json; // held back
    };

    // Fills the free places, then ends the loop once no child is running and none may follow. With
    // 5 terminals and 2 jobs the first call starts 0 and 1, and each end makes room for one more.
    void startMore()
    {
        const bool stopped = interrupted() || (m_options.stopOnFailure && m_failed);
        while (!stopped && m_running < m_command.jobs && m_next < m_jobs.size())
            start(*m_jobs[m_next++]);
        if (m_running == 0 && (m_next == m_jobs.size() || stopped))
            m_loop.quit();
    }

    void start(Job& job)
    {
        // startMore has already moved m_next on, so this job is the one before it. The index picks
        // the terminal's entry in extraArguments; a shorter list adds nothing.
        const qsizetype index = qsizetype(m_next) - 1;
        // The password goes through the child's standard input: its arguments are readable by
        // every user of the machine.
        // Each child serves one terminal as the same command with that terminal alone would.
        const Action action = m_command.action;
        QStringList arguments{actionName(action)};
        if (action == Action::Check)
            arguments << job.target.address;
        else
            arguments << QStringLiteral("--terminal") << job.target.address;
        if (!job.project.isEmpty())
            arguments << QStringLiteral("--project") << job.project;
        arguments << QStringLiteral("--login") << job.target.login.user << QStringLiteral("--password-file")
                  << kStandardInput;
        const bool sends = action == Action::Download || action == Action::Restore;
        // The child's standard input is the pipe with the password, so it has no TTY to ask for
        // confirmation on.
        if (sends || action == Action::Upload)
            arguments << QStringLiteral("--yes");
        if (m_command.noRestart && sends)
            arguments << QStringLiteral("--no-restart");
        if (m_command.noBackup && (sends || action == Action::Upload))
            arguments << QStringLiteral("--no-backup");
        if (m_command.dryRun && sends)
            arguments << QStringLiteral("--dry-run");
        if (m_command.ifChanged && action == Action::Download)
            arguments << QStringLiteral("--if-changed");
        if (m_command.staged && action == Action::Download)
            arguments << QStringLiteral("--staged");
        const std::optional<quint16> telnetPort =
            m_command.telnetPort ? m_command.telnetPort : job.target.telnetPort;
        if (telnetPort && sends)
            arguments << QStringLiteral("--telnet-port") << QString::number(*telnetPort);
        if (m_command.json)
            arguments << QStringLiteral("--json");
        if (m_command.quiet)
            arguments << QStringLiteral("--quiet");
        if (m_command.verbose)
            arguments << QStringLiteral("--verbose");
        if (!m_command.configFile.isEmpty())
            arguments << QStringLiteral("--config") << m_command.configFile;
        arguments << m_options.extraArguments.value(index);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child inherits the rest of the environment, but gets the password only through the
        // pipe.
        environment.remove(QLatin1StringView(kPasswordVariable));

        job.process = std::make_unique<QProcess>();
        QProcess* process = job.process.get();
        process->setProcessEnvironment(environment);
        QObject::connect(process, &QProcess::readyReadStandardOutput, [this, &job] {
            job.out += job.process->readAllStandardOutput();
            passOn(job, job.out, false, false);
        });
        QObject::connect(process, &QProcess::readyReadStandardError, [this, &job] {
            job.err += job.process->readAllStandardError();
            passOn(job, job.err, true, false);
        });
        // The rest of both streams is read and split first, because the result may come in with
        // the last bytes and resultSeen is judged right after.
        QObject::connect(
            process, &QProcess::finished, [this, &job](int exitCode, QProcess::ExitStatus status) {
                job.out += job.process->readAllStandardOutput();
                job.err += job.process->readAllStandardError();
                passOn(job, job.out, false, true);
                passOn(job, job.err, true, true);
                // diff's 2 is a terminal that could not be compared; elsewhere 2 is no result.
                const bool known = status == QProcess::NormalExit &&
                                   (exitCode == exitcode::Served || exitCode == exitcode::Failed ||
                                    exitCode == exitcode::NotReached ||
                                    (exitCode == exitcode::Usage && m_command.action == Action::Diff));
                job.code = known ? exitCode : exitcode::Failed;
                if (!known || !job.resultSeen) {
                    const QString text = QStringLiteral("failed: its process ended with %1 %2")
                                             .arg(status == QProcess::NormalExit ? QStringLiteral("status")
                                                                                 : QStringLiteral("signal"))
                                             .arg(exitCode);
                    if (m_options.hold)
                        job.result = text;
                    else
                        m_console.report(job.target.address, QStringLiteral("Result: ") + text);
                    // Printed only when the child gave no object of its own, so that a terminal
                    // does not get two.
                    if (m_command.json && !job.resultSeen && !m_options.hold)
                        printJson(m_command, job.target.address, {job.code, text}, 0.0, TransferSummary());
                }
                if (job.code != exitcode::Served)
                    m_failed = true;
                finish();
            });
        // A failed launch brings no finished signal, so it is accounted for here. After a crash
        // finished comes as well, and handling both would count the child down twice.
        QObject::connect(process, &QProcess::errorOccurred, [this, &job](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            const QString text = QStringLiteral("failed: cannot start %1: %2")
                                     .arg(job.process->program(), job.process->errorString());
            if (m_options.hold)
                job.result = text;
            else
                m_console.report(job.target.address, QStringLiteral("Result: ") + text);
            job.code = exitcode::Failed;
            m_failed = true;
            finish();
        });

        // Counted before start, as a failed launch may be signalled from within start and its
        // handler counts down again. The state is then NotRunning and there is no child to write
        // to.
        ++m_running;
        process->start(QCoreApplication::applicationFilePath(), arguments);
        if (process->state() == QProcess::NotRunning)
            return;
        // The line feed ends the password and closing the channel ends the input, so the child
        // does not wait for more.
        process->write(job.target.login.password.toUtf8() + '\n');
        process->closeWriteChannel();
    }

    void finish()
    {
        --m_running;
        // Started from the event loop: the finished process's object must not go away under its
        // own signal.
        QTimer::singleShot(0, [this] { startMore(); });
    }

    // Takes whole lines out of the buffer and leaves the unfinished rest for the next read:
    // "Result: com" waits until "pleted" and a line feed arrive. With all set, at the child's end,
    // the rest counts as a line too. The split is done on bytes, so a character cut in two by a
    // read is decoded only once its line is whole.
    void passOn(Job& job, QByteArray& buffer, bool toErr, bool all)
    {
        qsizetype end = 0;
        while ((end = buffer.indexOf('\n')) >= 0 || (all && !buffer.isEmpty())) {
            const qsizetype length = end >= 0 ? end : buffer.size();
            const QString line = QString::fromLocal8Bit(buffer.left(length));
            buffer.remove(0, end >= 0 ? end + 1 : length);
            const bool isResult = line.startsWith(QLatin1StringView("Result: "));
            // Even with hold the other lines pass on at once. With --json a line of standard
            // output that is no Result line is read as the child's object, a later one replacing
            // an earlier.
            if (m_options.hold && (isResult || (m_command.json && !toErr))) {
                // Told by the caller once it knows what became of the terminal.
                if (isResult)
                    job.result = line.mid(8);
                else
                    job.json = QJsonDocument::fromJson(line.toUtf8()).object();
                // With --json only the object counts as the result, since a Result line alone
                // would leave the terminal without its JSON; otherwise the Result line is enough.
                job.resultSeen = job.resultSeen || !isResult || !m_command.json;
            } else if (m_command.json && !toErr) {
                // The child's JSON object, passed on as it is: it names its terminal itself.
                job.resultSeen = true;
                const QByteArray bytes = line.toUtf8() + '\n';
                std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
                std::fflush(stdout);
            } else if (toErr) {
                m_console.error(job.target.address, line);
            } else {
                if (line.startsWith(QLatin1StringView("Result: ")))
                    job.resultSeen = true;
                m_console.report(job.target.address, line);
            }
        }
    }

    // A reference, like the console and the options: all three have to outlive this object, which
    // runInProcesses ensures by using it within a single call.
    const Command& m_command;
    Console& m_console;
    std::vector<std::unique_ptr<Job>> m_jobs;
    std::size_t m_next = 0;
    int m_running = 0;
    const ProcessOptions& m_options;
    bool m_stopping = false;
    bool m_failed = false;
    QEventLoop m_loop;
};

} // namespace

QList<int> serveInProcesses(const Command& command, const QStringList& projects, const QList<Target>& targets,
                            Console& console)
{
    QList<int> codes;
    for (const ProcessResult& result : runInProcesses(command, projects, targets, console, ProcessOptions()))
        codes << result.code;
    return codes;
}

QList<ProcessResult> runInProcesses(const Command& command, const QStringList& projects,
                                    const QList<Target>& targets, Console& console,
                                    const ProcessOptions& options)
{
    // Returns when every started child has ended; entry i of the list belongs to targets[i].
    return TerminalProcesses(command, projects, targets, console, options).run();
}

} // namespace tav::cli
