#include "RealFtpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <crypt.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// A variable that is set but empty counts as unset, and the path compiled in is used.
QString serversDir()
{
    const QString fromEnvironment = qEnvironmentVariable("TAVORLIN_FTP_SERVERS");
    return fromEnvironment.isEmpty() ? QStringLiteral(TAVORLIN_FTP_SERVERS) : fromEnvironment;
}

// The folder that scripts/bootstrap --dev unpacked a Debian package into.
QString unpacked(const QString& package)
{
    return serversDir() + u'/' + package;
}

// These are folder names under serversDir(), which can differ from the names shown by nameOf:
// proftpd lies in "proftpd-core". vsftpd and node themselves are run from the system's folders,
// see program().
QString packageOf(RealFtpServer::Kind kind)
{
    switch (kind) {
    case RealFtpServer::Kind::Vsftpd:
        return QStringLiteral("vsftpd");
    case RealFtpServer::Kind::Proftpd:
        return QStringLiteral("proftpd-core");
    case RealFtpServer::Kind::PureFtpd:
        return QStringLiteral("pure-ftpd");
    case RealFtpServer::Kind::InetutilsFtpd:
        return QStringLiteral("inetutils-ftpd");
    case RealFtpServer::Kind::FtpSrv:
        return QStringLiteral("ftp-srv");
    }
    return {};
}

// `output` is filled in even when `ok` is false: with what the program wrote, or with the reason
// why it did not start or end. The version readers rely on this and look at the text alone.
struct Run {
    bool ok = false;
    QByteArray output; // standard output and error
};

// Blocks until the program ends, for at most 15 s after its start. Standard input is closed after
// `input` is written, so a program that reads to the end of its input can finish.
Run run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {false, program.toUtf8() + ": " + process.errorString().toUtf8()};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
        return {false, program.toUtf8() + " did not end within 15 s"};
    }
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, process.readAll()};
}

// A short write counts as a failure, and the permissions are set only once the content is written.
// The file is closed on return, which a script needs before it can be executed.
bool writeFile(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size() &&
           file.setPermissions(permissions);
}

// Gives two hex digits per byte, so 8 bytes make 16 characters. The digits 0-9 and a-f need no
// quoting in a passwd line, a config file or a crypt setting, all of which use ':' or '$' as
// separators.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, '\0');
    for (char& c : raw)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

// createUser builds names from this prefix and removeStaleUsers recognises them by it, such as
// "tavftp-4711-0" for the first user of process 4711. A change to the form of the name must be
// made in both places.
constexpr const char* kUserPrefix = "tavftp-";

// Users left by an earlier test process that was killed before it could remove its own: their
// names hold the process id.
void removeStaleUsers()
{
    // The names are gathered first and removed after endpwent, because userdel rewrites the user
    // database that this loop is walking.
    QStringList stale;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        const QString name = QString::fromLocal8Bit(entry->pw_name);
        // The pattern must match the whole name, so a user that merely begins with the prefix is
        // left alone. The first group is the process id: "tavftp-4711-0" gives 4711.
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^%1(\\d+)-\\d+$").arg(kUserPrefix)).match(name);
        // Signal 0 sends nothing and just asks whether the process exists. Only ESRCH proves that
        // it is gone; with another error, such as EPERM, the process is there and its user stays.
        if (match.hasMatch() && ::kill(pid_t(match.captured(1).toLongLong()), 0) != 0 && errno == ESRCH)
            stale << name;
    }
    ::endpwent();
    for (const QString& name : stale)
        run(QStringLiteral("userdel"), {QStringLiteral("-f"), name});
}

// The part of a version line after `marker` up to the next blank: "ProFTPD Version 1.3.8" -> "1.3.8".
QString versionAfter(const QByteArray& output, const QString& marker)
{
    // The marker is escaped because some hold characters with a meaning in a pattern, such as the
    // parentheses of "(GNU inetutils)". The number ends at the first character that is neither
    // digit nor dot, so "1.3.8b" gives "1.3.8". Without a match the result is empty, which the
    // callers report as a version that cannot be read.
    const QRegularExpressionMatch match =
        QRegularExpression(QRegularExpression::escape(marker) + QStringLiteral("\\s*([0-9][0-9.]*)"))
            .match(QString::fromLocal8Bit(output));
    return match.hasMatch() ? match.captured(1) : QString();
}

// Accepts connections on 127.0.0.1 and runs the server for each one on the connection (the
// server's inetd mode).
const char* const kInetd = R"(import os, signal, socket, sys
signal.signal(signal.SIGCHLD, signal.SIG_IGN)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(16)
while True:
    c, _ = s.accept()
    if os.fork() == 0:
        os.dup2(c.fileno(), 0)
        os.dup2(c.fileno(), 1)
        os.execv(sys.argv[2], sys.argv[2:])
    c.close()
)";

// Runs inetutils-ftpd as inetd would (kInetd, $4) chrooted into $1, with /usr, /etc and /dev bound
// in (the links of a merged /usr as links), and the unpacked package $2 as /ftpd; port $3. The
// mounts live only in the mount namespace that unshare made for it.
const char* const kChrooted = R"sh(root=$1 package=$2 port=$3 inetd=$4
for d in usr etc dev; do
  mkdir -p "$root/$d" && mount --bind "/$d" "$root/$d" || exit 1
done
for d in bin sbin lib lib64; do
  if [ -L "/$d" ]; then
    ln -sfn "$(readlink "/$d")" "$root/$d"
  elif [ -d "/$d" ]; then
    mkdir -p "$root/$d" && mount --bind "/$d" "$root/$d" || exit 1
  fi
done
mkdir -p "$root/ftpd" && mount --bind "$package" "$root/ftpd" || exit 1
exec chroot "$root" /usr/bin/python3 -c "$inetd" "$port" /ftpd/usr/sbin/ftpd --auth=default
)sh";

// Runs the server and ends its whole process group when the test's end of standard input closes,
// which the kernel does however the test ends. A parent-death signal alone would not do: it is
// cleared when a server changes its user (proftpd runs as nobody).
const char* const kWatch = R"(exec 3<&0
"$@" 3<&- &
server=$!
{ read -r _ <&3; kill -9 0; } &
wait "$server"
kill -9 0
)";

} // namespace

RealFtpServer::RealFtpServer(Kind kind)
    : m_kind(kind)
{
}

// The server goes first, so that its processes no longer run as the user when userdel removes it.
RealFtpServer::~RealFtpServer()
{
    stop();
    removeUser();
}

QString RealFtpServer::skipReason()
{
    if (::geteuid() != 0)
        return QStringLiteral("a real FTP server needs root here (a user of its own, a chroot)");
    return {};
}

QString RealFtpServer::nameOf(Kind kind)
{
    switch (kind) {
    case Kind::Vsftpd:
        return QStringLiteral("vsftpd");
    case Kind::Proftpd:
        return QStringLiteral("proftpd");
    case Kind::PureFtpd:
        return QStringLiteral("pure-ftpd");
    case Kind::InetutilsFtpd:
        return QStringLiteral("inetutils-ftpd");
    case Kind::FtpSrv:
        return QStringLiteral("ftp-srv");
    }
    return {};
}

// Lies one level below m_dir, so the configs and logs beside it are outside the tree that a
// chrooted session sees. Before prepare() has made m_dir this is empty, and loginDir() and
// etcDir() name no usable folder yet.
QString RealFtpServer::root() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("root")) : QString();
}

QString RealFtpServer::loginDir() const
{
    return root() + QStringLiteral("/fr0/APP");
}

QString RealFtpServer::etcDir() const
{
    return root() + QStringLiteral("/fr0/ETC");
}

// The login folder as a client sees it from inside the chroot; loginDir() is the same folder as
// seen from the test.
QString RealFtpServer::startPath() const
{
    return QStringLiteral("/fr0/APP");
}

// start() checks this file and readVersion() asks most kinds for their version through it. For
// inetutils-ftpd it is not the path that runs in the end: kChrooted binds the package at /ftpd and
// starts /ftpd/usr/sbin/ftpd from there.
QString RealFtpServer::program() const
{
    switch (m_kind) {
    case Kind::Vsftpd:
        return QStringLiteral("/usr/sbin/vsftpd");
    case Kind::Proftpd:
        return unpacked(packageOf(m_kind)) + QStringLiteral("/usr/sbin/proftpd");
    case Kind::PureFtpd:
        return unpacked(packageOf(m_kind)) + QStringLiteral("/usr/sbin/pure-ftpd");
    case Kind::InetutilsFtpd:
        return unpacked(packageOf(m_kind)) + QStringLiteral("/usr/sbin/ftpd");
    case Kind::FtpSrv:
        return QStringLiteral("/usr/bin/node");
    }
    return {};
}

bool RealFtpServer::start()
{
    if (const QString reason = skipReason(); !reason.isEmpty()) {
        m_error = reason;
        return false;
    }
    // For ftp-srv the program is node, which can be there without the package, so the package's
    // version stamp is looked for as well.
    if (!QFileInfo(program()).isExecutable() ||
        (m_kind == Kind::FtpSrv &&
         !QFileInfo::exists(unpacked(packageOf(m_kind)) + QStringLiteral("/.version")))) {
        m_error = nameOf(m_kind) + QStringLiteral(" is missing: run scripts/bootstrap --dev");
        return false;
    }
    // The order matters: the user's home lies under the folder that prepare() makes, and the
    // configs need the ids that createUser() finds. If a later step fails, the user stays until
    // the destructor removes it.
    if (!readVersion() || !prepare() || !createUser())
        return false;
    // A port found free can be taken before the server binds it; another one is tried then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce())
            return true;
    }
    return false;
}

// Does nothing when no process is held, so a second call is harmless. The user and m_dir stay,
// which lets commands() still be read after the server has ended.
void RealFtpServer::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // The whole process group: the servers fork a process per session.
        ::kill(-pid_t(m_process->processId()), SIGKILL);
        // Waits for the killed process to be reaped before the QProcess is destroyed; a QProcess
        // destroyed while running would have to kill and wait itself.
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

bool RealFtpServer::readVersion()
{
    QString upstream;
    QString debian;
    switch (m_kind) {
    case Kind::Vsftpd: {
        // vsftpd writes its version to standard input.
        const Run version = run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), program() + " -v 0>&1"});
        upstream = versionAfter(version.output, QStringLiteral("version"));
        // vsftpd is the system's installed package, so dpkg knows its version; the unpacked
        // packages are not installed and carry a .version file instead.
        debian = QString::fromUtf8(
            run(QStringLiteral("dpkg-query"),
                {QStringLiteral("-W"), QStringLiteral("-f=${Version}"), QStringLiteral("vsftpd")})
                .output);
        break;
    }
    case Kind::Proftpd:
        upstream = versionAfter(run(program(), {QStringLiteral("-v")}).output, QStringLiteral("Version"));
        break;
    case Kind::PureFtpd: {
        QProcess help; // --help ends with a status of its own; only the first line counts
        help.setProcessChannelMode(QProcess::MergedChannels);
        help.start(program(), {QStringLiteral("--help")});
        help.waitForFinished(5000);
        upstream = versionAfter(help.readAll(), QStringLiteral("pure-ftpd v"));
        break;
    }
    case Kind::InetutilsFtpd:
        upstream = versionAfter(run(program(), {QStringLiteral("--version")}).output,
                                QStringLiteral("(GNU inetutils)"));
        break;
    // Returns from within the case, because there is no Debian version here and the common check
    // below would reject it.
    case Kind::FtpSrv: {
        // The version npm installed, from the package itself; and the Node that runs it.
        QFile package(unpacked(packageOf(m_kind)) + QStringLiteral("/node_modules/ftp-srv/package.json"));
        if (package.open(QIODevice::ReadOnly))
            upstream = versionAfter(package.readAll(), QStringLiteral("\"version\": \""));
        const QString node =
            QString::fromUtf8(run(program(), {QStringLiteral("--version")}).output).trimmed();
        if (!upstream.isEmpty())
            m_version = QStringLiteral("ftp-srv %1 (npm, Node %2)").arg(upstream, node);
        // Set even when empty; the return value tells whether a version was found.
        m_upstreamVersion = upstream;
        if (upstream.isEmpty())
            m_error = QStringLiteral("cannot read the version of ftp-srv");
        return !upstream.isEmpty();
    }
    }
    // The stamp holds the Debian version as plain text. If it cannot be opened, `debian` stays
    // empty and the check below fails.
    if (m_kind != Kind::Vsftpd) {
        QFile stamp(unpacked(packageOf(m_kind)) + QStringLiteral("/.version"));
        if (stamp.open(QIODevice::ReadOnly))
            debian = QString::fromUtf8(stamp.readAll()).trimmed();
    }
    if (upstream.isEmpty() || debian.isEmpty()) {
        m_error = QStringLiteral("cannot read the version of ") + program();
        return false;
    }
    m_upstreamVersion = upstream;
    m_version = QStringLiteral("%1 %2 (Debian %3)").arg(nameOf(m_kind), upstream, debian);
    return true;
}

// Builds root/fr0/APP and root/fr0/ETC for the served tree, and "empty" for vsftpd's
// secure_chroot_dir. QTemporaryDir makes its folder for the owner alone, hence the chmod to 0755.
// A folder from an earlier call is deleted when m_dir is replaced.
bool RealFtpServer::prepare()
{
    m_dir = std::make_unique<QTemporaryDir>();
    const QDir dir(m_dir->path());
    // The servers drop to the user before they reach into the chroot: every folder up to it must
    // be open to others, and no folder of the chroot's own path writable by the user.
    if (!m_dir->isValid() || !dir.mkpath(QStringLiteral("root/fr0/APP")) ||
        !dir.mkpath(QStringLiteral("root/fr0/ETC")) || !dir.mkpath(QStringLiteral("empty")) ||
        ::chmod(QFile::encodeName(m_dir->path()).constData(), 0755) != 0) {
        m_error = QStringLiteral("cannot prepare a temporary folder");
        return false;
    }
    return true;
}

// Makes a system user with a random password, then looks up the ids that useradd chose for it.
// Needs the folder from prepare(), since the home is a path in it and handOver() changes the owner
// of its folders.
bool RealFtpServer::createUser()
{
    // The counter keeps the names of several servers in one process apart.
    static std::atomic<int> counter{0};
    // A static initialiser runs once per process, so the stale users are cleared at the first
    // server and not again for later ones.
    static const bool cleaned = (removeStaleUsers(), true);
    Q_UNUSED(cleaned);
    m_user = QStringLiteral("%1%2-%3").arg(kUserPrefix).arg(::getpid()).arg(counter++);
    m_password = randomHex(8);
    // "$6$" selects SHA-512 in crypt(3), and the 16 hex digits after it are the salt.
    const QByteArray setting = "$6$" + randomHex(8).toLatin1();
    crypt_data data{};
    const char* hash = ::crypt_r(m_password.toLatin1().constData(), setting.constData(), &data);
    // On failure crypt_r may return null or, in some libraries, a short text that begins with '*'.
    // A hash made with this setting begins with '$'.
    if (!hash || hash[0] != '$') {
        m_error = QStringLiteral("crypt() cannot hash a password here");
        return false;
    }
    // This one hash goes to useradd, to proftpd's passwd file and to pure-ftpd's database, so
    // m_password is valid for each of them. ftp-srv gets the password itself as an argument.
    m_passwordHash = hash;
    // The home holds "/./": vsftpd and pure-ftpd chroot at the part before it and start in the
    // part after it. The shell must be one of /etc/shells for PAM to let the user in.
    const Run added = run(
        QStringLiteral("useradd"),
        {QStringLiteral("-M"), QStringLiteral("-U"), QStringLiteral("-s"), QStringLiteral("/bin/sh"),
         // inetutils-ftpd runs in a chroot of the root: its users' homes are the paths in there.
         QStringLiteral("-d"),
         m_kind == Kind::InetutilsFtpd ? QStringLiteral("/fr0/APP") : root() + QStringLiteral("/./fr0/APP"),
         QStringLiteral("-p"), QString::fromLatin1(m_passwordHash), m_user});
    const passwd* entry = added.ok ? ::getpwnam(m_user.toLocal8Bit().constData()) : nullptr;
    if (!entry) {
        m_error =
            QStringLiteral("cannot create the user %1: %2").arg(m_user, QString::fromLocal8Bit(added.output));
        // With the name cleared, removeUser() does not run userdel for a user that was not
        // confirmed to exist.
        m_user.clear();
        return false;
    }
    m_uid = entry->pw_uid;
    m_gid = entry->pw_gid;
    return handOver();
}

// The name is cleared after the attempt, so a second call does nothing. The result of userdel is
// not looked at; a user left behind is picked up by removeStaleUsers in a later process once this
// one has ended.
void RealFtpServer::removeUser()
{
    if (m_user.isEmpty())
        return;
    run(QStringLiteral("userdel"), {QStringLiteral("-f"), m_user});
    m_user.clear();
}

// Gives APP and ETC, with all they hold, to the user. The root and fr0 keep their owner, so that
// the user cannot write to the chroot's own top. It stops at the first path that fails.
bool RealFtpServer::handOver() const
{
    for (const QString& top : {loginDir(), etcDir()}) {
        // The iterator lists what is below `top` but not `top` itself, so that goes in first.
        // Hidden and System bring in dot files and broken links. lchown then changes a link itself
        // and not its target, which may lie outside the tree.
        QStringList paths{top};
        QDirIterator it(top, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            paths << it.next();
        for (const QString& path : paths)
            if (::lchown(QFile::encodeName(path).constData(), m_uid, m_gid) != 0)
                return false;
    }
    return true;
}

// Called once per attempt, because the port changes each time; m_dir, m_user, the ids and m_port
// must be set before. The files are for their owner alone, since some hold the password hash.
bool RealFtpServer::writeConfig()
{
    const QString dir = m_dir->path();
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    switch (m_kind) {
    // background=NO keeps the server in the foreground: kWatch waits for it and kills the group
    // once it ends, so a server that detached would look like one that had ended. With
    // pasv_enable=NO data connections work in active mode only. The one value for %2 fills both of
    // its places.
    case Kind::Vsftpd:
        // passwd_chroot_enable: the chroot is the home's part before "/./". The protocol log
        // shows every command (PASS masked).
        return writeFile(dir + QStringLiteral("/vsftpd.conf"),
                         QStringLiteral("listen=YES\n"
                                        "listen_ipv6=NO\n"
                                        "listen_address=127.0.0.1\n"
                                        "listen_port=%1\n"
                                        "background=NO\n"
                                        "seccomp_sandbox=NO\n"
                                        "secure_chroot_dir=%2/empty\n"
                                        "anonymous_enable=NO\n"
                                        "local_enable=YES\n"
                                        "pam_service_name=vsftpd\n"
                                        "chroot_local_user=YES\n"
                                        "passwd_chroot_enable=YES\n"
                                        "write_enable=YES\n"
                                        "local_umask=022\n"
                                        "port_enable=YES\n"
                                        "connect_from_port_20=NO\n"
                                        "pasv_enable=NO\n"
                                        "xferlog_enable=YES\n"
                                        "xferlog_std_format=NO\n"
                                        "log_ftp_protocol=YES\n"
                                        "vsftpd_log_file=%2/commands.log\n"
                                        "syslog_enable=NO\n")
                             .arg(m_port)
                             .arg(dir)
                             .toUtf8(),
                         ownerOnly);
    // The home is the full path of loginDir(), which lies under DefaultRoot, so a session starts
    // in /fr0/APP. The log format writes the command and its arguments alone on a line, as
    // commands() expects. QString::arg replaces only numbered places, so %m and %J reach the file
    // as they are.
    case Kind::Proftpd:
        // Users and groups of its own (no PAM, no /etc/passwd), chrooted at the root, starting in
        // the home inside it.
        return writeFile(dir + QStringLiteral("/passwd"),
                         QStringLiteral("%1:%2:%3:%4::%5:/bin/sh\n")
                             .arg(m_user, QString::fromLatin1(m_passwordHash))
                             .arg(m_uid)
                             .arg(m_gid)
                             .arg(loginDir())
                             .toUtf8(),
                         ownerOnly) &&
               writeFile(dir + QStringLiteral("/group"),
                         QStringLiteral("%1:x:%2:\n").arg(m_user).arg(m_gid).toUtf8(), ownerOnly) &&
               writeFile(dir + QStringLiteral("/proftpd.conf"),
                         QStringLiteral("ServerName \"tavorlin-test\"\n"
                                        "ServerType standalone\n"
                                        "DefaultAddress 127.0.0.1\n"
                                        "SocketBindTight on\n"
                                        "Port %1\n"
                                        "UseIPv6 off\n"
                                        "User nobody\n"
                                        "Group nogroup\n"
                                        "UseReverseDNS off\n"
                                        "WtmpLog off\n"
                                        "ScoreboardFile %2/scoreboard\n"
                                        "PidFile %2/proftpd.pid\n"
                                        "DelayTable none\n"
                                        "TransferLog none\n"
                                        "SystemLog %2/system.log\n"
                                        "AuthOrder mod_auth_file.c\n"
                                        "AuthUserFile %2/passwd\n"
                                        "AuthGroupFile %2/group\n"
                                        "RequireValidShell off\n"
                                        "DefaultRoot %3\n"
                                        "AllowOverwrite on\n"
                                        "Umask 022\n"
                                        "LogFormat commands \"%m %J\"\n"
                                        "ExtendedLog %2/commands.log ALL commands\n")
                             .arg(m_port)
                             .arg(dir, root())
                             .toUtf8(),
                         ownerOnly);
    // The port is not in the database but among the arguments, so a database from an earlier
    // attempt still fits a new port.
    case Kind::PureFtpd: {
        // Its own user database, made with the pure-pw of the same package from a passwd file in
        // its format; the home's "/./" is where the chroot ends. The hash is the one of crypt(3):
        // pure-pw's own (argon2) takes seconds per login under the sanitizers.
        if (QFile::exists(dir + QStringLiteral("/pureftpd.pdb")))
            return true; // made at an earlier attempt
        const QString passwdFile = dir + QStringLiteral("/pureftpd.passwd");
        if (!writeFile(passwdFile,
                       QStringLiteral("%1:%2:%3:%4::%5/./fr0/APP/./::::::::::::\n")
                           .arg(m_user, QString::fromLatin1(m_passwordHash))
                           .arg(m_uid)
                           .arg(m_gid)
                           .arg(root())
                           .toUtf8(),
                       ownerOnly))
            return false;
        const Run made = run(unpacked(packageOf(m_kind)) + QStringLiteral("/usr/bin/pure-pw"),
                             {QStringLiteral("mkdb"), dir + QStringLiteral("/pureftpd.pdb"),
                              QStringLiteral("-f"), passwdFile});
        // Sets a message of its own, which startOnce() keeps in place of its general one.
        if (!made.ok)
            m_error = QStringLiteral("pure-pw: ") + QString::fromLocal8Bit(made.output);
        return made.ok;
    }
    case Kind::InetutilsFtpd:
        return true; // no config file: it authenticates against the system's users
    case Kind::FtpSrv:
        return true; // its user and root are its arguments
    }
    return false;
}

// Must be called after writeConfig(), whose files some of these name, and after m_port is set.
// startOnce() puts the list after the server's path, so it becomes the end of "$@" in kWatch.
QStringList RealFtpServer::arguments() const
{
    const QString dir = m_dir->path();
    switch (m_kind) {
    case Kind::Vsftpd:
        return {dir + QStringLiteral("/vsftpd.conf")};
    case Kind::Proftpd:
        return {QStringLiteral("--nodaemon"), QStringLiteral("-c"), dir + QStringLiteral("/proftpd.conf")};
    case Kind::PureFtpd:
        // Only its users (-E), each in a chroot (-A), no name lookups (-H), no syslog (-f none).
        return {QStringLiteral("-S"),
                QStringLiteral("127.0.0.1,%1").arg(m_port),
                QStringLiteral("-4"),
                QStringLiteral("-l"),
                QStringLiteral("puredb:") + dir + QStringLiteral("/pureftpd.pdb"),
                QStringLiteral("-E"),
                QStringLiteral("-A"),
                QStringLiteral("-H"),
                QStringLiteral("-f"),
                QStringLiteral("none"),
                QStringLiteral("-g"),
                dir + QStringLiteral("/pure-ftpd.pid")};
    // These are arguments of unshare, which startOnce() runs in place of program(). After the
    // script, "sh" becomes its $0, and the next four become $1 to $4: the root, the package, the
    // port and the text of kInetd.
    case Kind::InetutilsFtpd:
        // In a mount namespace of its own, chrooted into the root with the system's folders bound
        // in, so that /fr0/APP and /fr0/ETC are where a terminal has them.
        return {QStringLiteral("-m"),        QStringLiteral("--propagation"),
                QStringLiteral("private"),   QStringLiteral("/bin/sh"),
                QStringLiteral("-c"),        QString::fromLatin1(kChrooted),
                QStringLiteral("sh"),        root(),
                unpacked(packageOf(m_kind)), QString::number(m_port),
                QString::fromLatin1(kInetd)};
    case Kind::FtpSrv:
        return {QStringLiteral(TAVORLIN_SOURCE_DIR "/tests/support/ftp_srv_terminal.js"),
                unpacked(packageOf(m_kind)) + QStringLiteral("/node_modules"),
                QString::number(m_port),
                root(),
                m_user,
                m_password};
    }
    return {};
}

// One attempt with a fresh port. It returns true once the server has greeted; otherwise no process
// is left in m_process, so start() can call it again.
bool RealFtpServer::startOnce()
{
    QTcpServer probe;
    // Port 0 lets the kernel pick a free one. The number must be read before the close, and the
    // probe must be closed before the launch, or the server could not bind the port.
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        m_error = QStringLiteral("no free loopback port");
        return false;
    }
    m_port = probe.serverPort();
    probe.close();
    if (!writeConfig()) {
        // writeConfig() may have said more exactly what went wrong, as with pure-pw, and that
        // message is kept.
        if (m_error.isEmpty())
            m_error = QStringLiteral("cannot write the config in ") + m_dir->path();
        return false;
    }

    // The child calls setsid before it runs the shell, so its process id is also the id of its
    // process group. stop() depends on this when it kills the negative id, and it keeps the `kill
    // -9 0` in kWatch from reaching the test itself.
    m_process = std::make_unique<QProcess>();
    // Its own process group for the server and the processes it forks per session.
    m_process->setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    // Standard output and error come together, so the message for a server that ended early holds
    // what it wrote to either.
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    const QString server = m_kind == Kind::InetutilsFtpd ? QStringLiteral("/usr/bin/unshare") : program();
    // "sh" becomes $0 of kWatch, and the server with its arguments becomes "$@". kWatch ends
    // everything when its standard input closes, so the write channel of m_process must stay open
    // for as long as the server is needed.
    m_process->start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QString::fromLatin1(kWatch),
                                                            QStringLiteral("sh"), server} +
                                                    arguments());
    if (!m_process->waitForStarted(5000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(nameOf(m_kind), m_process->errorString());
        m_process.reset();
        return false;
    }
    // Ready once it accepts a connection; it reports a failed start and ends.
    const QDeadlineTimer deadline(10000);
    // Each pass has three outcomes: the process has ended, which fails the attempt; a connection
    // is made, which settles it by the greeting; or neither, and the loop tries again.
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning) {
            // The output is read before the reset, since it is lost with the process. This is also
            // the way out when another program took the port and the server could not bind it.
            m_error = QStringLiteral("%1 ended: %2")
                          .arg(nameOf(m_kind), QString::fromLocal8Bit(m_process->readAll()).trimmed());
            m_process.reset();
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        if (socket.waitForConnected(200)) {
            // The greeting proves it is this server that listens, not another that took the port.
            if (socket.waitForReadyRead(5000) && socket.readLine().startsWith("220"))
                return true;
            // A listener that stays silent for 5 s or greets with something other than 220, the
            // FTP code for a ready service, fails the attempt. start() then goes on with another
            // port.
            m_error = QStringLiteral("%1 did not greet on port %2").arg(nameOf(m_kind)).arg(m_port);
            stop();
            return false;
        }
        // A refused connection on loopback fails at once, so this wait keeps the loop from
        // spinning. It returns early if the server ends, which the next pass then reports.
        m_process->waitForFinished(50);
    }
    m_error = QStringLiteral("%1 did not listen within 10 s").arg(nameOf(m_kind));
    stop();
    return false;
}

// Reads commands.log, which the configs for vsftpd and proftpd name as their command log, in the
// order written. Without a folder or a file the list is empty, so an empty list does not prove
// that a server received nothing. The file is read anew at each call.
QStringList RealFtpServer::commands() const
{
    QFile file(m_dir ? m_dir->filePath(QStringLiteral("commands.log")) : QString());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList found;
    // vsftpd: '... FTP command: Client "127.0.0.1", "DELE KEEP.DAT"'; proftpd: the command alone.
    static const QRegularExpression vsftpd(QStringLiteral("FTP command: Client \"[^\"]*\", \"(.*)\"$"));
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        // The text after the last line break is an empty piece and is dropped here.
        if (line.isEmpty())
            continue;
        if (m_kind == Kind::Vsftpd) {
            // Lines about connections, logins or transfers do not match and are left out. The
            // pattern is tied to the quote at the end of the line, so quotes within a command
            // survive: "STOR a"b" gives STOR a"b.
            const QRegularExpressionMatch match = vsftpd.match(line);
            if (match.hasMatch())
                found << match.captured(1);
        } else {
            found << line;
        }
    }
    return found;
}

namespace {

// Passes the bytes of each connection to the server at port argv[2] and back, appending those that
// the client sent to the file argv[3].
const char* const kRecorder = R"(import socket, sys, threading
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", int(sys.argv[1])))
listener.listen(8)
def pump(source, sink, record):
    while True:
        try:
            data = source.recv(65536)
        except OSError:
            break
        if not data:
            break
        if record:
            with open(sys.argv[3], "ab") as log:
                log.write(data)
        try:
            sink.sendall(data)
        except OSError:
            break
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass
while True:
    client, _ = listener.accept()
    try:
        server = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
    except OSError:
        client.close()
        continue
    for end in (client, server):
        end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=pump, args=(client, server, True), daemon=True).start()
    threading.Thread(target=pump, args=(server, client, False), daemon=True).start()
)";

// The number is taken before the probe is destroyed, which closes it and frees the port for the
// process started next. The result is 0 when no port can be had.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

RealTelnetServer::RealTelnetServer(Kind kind)
    : m_kind(kind)
{
}

RealTelnetServer::~RealTelnetServer()
{
    // A pointer is null when start() failed before that process was made. The others were started
    // by startProcess, whose setsid makes the negative process id name the whole group, sessions
    // included.
    for (std::unique_ptr<QProcess>* process : {&m_recorder, &m_server})
        if (*process && (*process)->state() != QProcess::NotRunning) {
            ::kill(-pid_t((*process)->processId()), SIGKILL);
            (*process)->waitForFinished(5000);
        }
}

QString RealTelnetServer::nameOf(Kind kind)
{
    return kind == Kind::Busybox ? QStringLiteral("busybox telnetd") : QStringLiteral("inetutils-telnetd");
}

// For busybox this is the one binary with many tools in it; start() passes "telnetd" as the first
// argument to choose the tool.
QString RealTelnetServer::program() const
{
    return m_kind == Kind::Busybox
               ? unpacked(QStringLiteral("busybox-static")) + QStringLiteral("/bin/busybox")
               : unpacked(QStringLiteral("inetutils-telnetd")) + QStringLiteral("/usr/sbin/telnetd");
}

// Launches `program` under kWatch and waits up to 10 s for `port` to accept. Unlike startOnce() it
// takes a connection as proof enough and reads no greeting. On failure the process stays in
// `process`, where the destructor ends it if it still runs.
bool RealTelnetServer::startProcess(std::unique_ptr<QProcess>& process, const QString& program,
                                    const QStringList& arguments, quint16 port)
{
    process = std::make_unique<QProcess>();
    process->setChildProcessModifier([] {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    // As in startOnce(), the merged output serves as the reason when the process ends early.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QString::fromLatin1(kWatch),
                                                          QStringLiteral("sh"), program} +
                                                  arguments);
    if (!process->waitForStarted(5000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program, process->errorString());
        return false;
    }
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (process->state() == QProcess::NotRunning) {
            m_error = QStringLiteral("%1 ended: %2").arg(program, QString::fromLocal8Bit(process->readAll()));
            return false;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        // Pauses between attempts but returns early if the process ends.
        process->waitForFinished(50);
    }
    m_error = QStringLiteral("%1 did not listen within 10 s").arg(program);
    return false;
}

// Starts the server on a port of its own and then the relay on m_port, the one that clients are to
// use, so that what they send is recorded. There is one attempt; a port taken in between makes the
// start fail.
bool RealTelnetServer::start(const QString& login, const QString& password)
{
    if (!QFileInfo(program()).isExecutable()) {
        m_error = program() + QStringLiteral(" is missing: run scripts/bootstrap --dev");
        return false;
    }
    // busybox prints its version in the banner that it shows when run without arguments; telnetd
    // has an option for it. The exit status is ignored, as the text alone counts.
    const QByteArray versionOutput =
        run(program(), m_kind == Kind::Busybox ? QStringList() : QStringList{QStringLiteral("--version")})
            .output;
    const QString upstream = m_kind == Kind::Busybox
                                 ? versionAfter(versionOutput, QStringLiteral("BusyBox v"))
                                 : versionAfter(versionOutput, QStringLiteral("(GNU inetutils)"));
    QFile stamp(unpacked(m_kind == Kind::Busybox ? QStringLiteral("busybox-static")
                                                 : QStringLiteral("inetutils-telnetd")) +
                QStringLiteral("/.version"));
    const QString debian =
        stamp.open(QIODevice::ReadOnly) ? QString::fromUtf8(stamp.readAll()).trimmed() : QString();
    if (upstream.isEmpty() || debian.isEmpty()) {
        m_error = QStringLiteral("cannot read the version of ") + program();
        return false;
    }
    m_version = QStringLiteral("%1 %2 (Debian %3)").arg(nameOf(m_kind), upstream, debian);

    m_dir = std::make_unique<QTemporaryDir>();
    const QString console = m_dir->filePath(QStringLiteral("console.sh"));
    // The servers run the console without arguments: a script of its own holds them.
    const auto quoted = [](const QString& text) {
        // Within single quotes the shell takes each character as it is, except the quote itself.
        // That one is written by closing the quotes, adding an escaped quote and opening them
        // again: it's becomes 'it'\''s'. A login or password with blanks or '$' thus arrives
        // unchanged.
        return u'\'' + QString(text).replace(u'\'', "'\\''") + u'\'';
    };
    // The script must be executable, since the servers run it as the login program, and it is for
    // its owner alone because it holds the login and password.
    if (!m_dir->isValid() ||
        !writeFile(console,
                   QStringLiteral("#!/bin/sh\nexec /usr/bin/python3 %1 %2 %3 %4\n")
                       .arg(quoted(QStringLiteral(TAVORLIN_SOURCE_DIR "/tests/support/terminal_login.py")),
                            quoted(login), quoted(password),
                            quoted(m_dir->filePath(QStringLiteral("console.log"))))
                       .toUtf8(),
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        m_error = QStringLiteral("cannot write the console script");
        return false;
    }
    const quint16 serverPort = freePort();
    // busybox listens by itself: -F keeps it in the foreground for kWatch, and -b and -p set the
    // address and port. inetutils-telnetd runs through kInetd, which takes the port as its first
    // argument and runs the rest as a command for each connection.
    const bool started =
        m_kind == Kind::Busybox
            ? startProcess(m_server, program(),
                           {QStringLiteral("telnetd"), QStringLiteral("-F"), QStringLiteral("-b"),
                            QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(serverPort),
                            QStringLiteral("-l"), console},
                           serverPort)
            // Started per connection, as by inetd; -h: no host information before the login.
            : startProcess(m_server, QStringLiteral("/usr/bin/python3"),
                           {QStringLiteral("-c"), QString::fromLatin1(kInetd), QString::number(serverPort),
                            program(), QStringLiteral("-h"), QStringLiteral("-E"), console},
                           serverPort);
    // The relay connects to the server for each client it accepts and drops the client if that
    // fails, so the server must be listening first.
    if (!started)
        return false;
    // Asked for only now, while the server holds serverPort, so the two ports cannot be the same.
    m_port = freePort();
    // The relay's arguments in order: the port it listens on, the port of the server, and the file
    // for the client's bytes.
    return startProcess(m_recorder, QStringLiteral("/usr/bin/python3"),
                        {QStringLiteral("-c"), QString::fromLatin1(kRecorder), QString::number(m_port),
                         QString::number(serverPort), m_dir->filePath(QStringLiteral("client.bytes"))},
                        m_port);
}

// Reads the file whose path the console script passes to terminal_login.py as its last argument.
// Latin-1 turns each byte into one character, so no byte is lost in decoding. Empty lines are
// dropped, and a missing file gives an empty list.
QStringList RealTelnetServer::consoleLog() const
{
    QFile file(m_dir ? m_dir->filePath(QStringLiteral("console.log")) : QString());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The relay creates this file when the first client byte arrives, so the result is empty until
// then. The connection that startProcess makes to test the port sends nothing and adds nothing
// here. The bytes of several connections follow each other in one file without a mark between
// them.
QByteArray RealTelnetServer::clientBytes() const
{
    QFile file(m_dir ? m_dir->filePath(QStringLiteral("client.bytes")) : QString());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
