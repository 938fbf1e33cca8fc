#pragma once

#include "cli/CliCommand.h"

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

namespace tav::cli {

// What an option's value is, so that a completion can offer the right kind of word.
enum class ValueKind { None, Project, File, Folder, Terminal, Number, Text };

struct OptionEntry {
    QString name;    // the long name, without "--"
    QChar shortName; // null: none
    QString value;   // the value's placeholder; empty: the option takes none
    QString help;    // as the help lists it: lower case first, no full stop
    ValueKind kind = ValueKind::None;

    // "-y, --yes" or "--project FILE.ipp", as the help writes it.
    QString label() const;
};

// Checks a parsed command line beyond its options (the operands and which options go together)
// and takes the operands it uses out of `operands`; the reason it is unusable, empty if it is not.
using CommandCheck = QString (*)(Command& command, QStringList& operands);
// Runs the command and returns the exit status.
using CommandHandler = int (*)(const Command& command);

// One command of the program: everything the help, the manual pages, the completions, the parser
// and the runner know of it.
struct CommandEntry {
    QString name;
    Action action;
    QStringList usages;  // each form of its command line after the name
    QString summary;     // one line of the global help
    QString description; // the text of COMMAND --help and of the manual page
    QStringList options; // the long names of the options that apply, in the order shown
    CommandCheck check;
    CommandHandler run;
};

struct ExitEntry {
    int code;
    QString meaning;
};

// Every option, in the order the global help lists them.
const QList<OptionEntry>& optionTable();
// Every command, in the order the global help lists them.
const QList<CommandEntry>& commandTable();
const QList<ExitEntry>& exitTable();

const OptionEntry* findOption(const QString& name);
const CommandEntry* findCommand(const QString& name);
const CommandEntry* commandFor(Action action);

// How an option of the command reaches the process that serves one of its terminals.
enum class ChildUse {
    Passed,    // as the command holds it
    Replaced,  // in the child's own form: its terminal, its project, the password on standard input
    ParentOnly // what picks and paces the terminals, and what the parent answers itself
};
// nullopt for a name that is no option: each option must say how it reaches a child.
std::optional<ChildUse> childUse(const QString& option);
// The option as the command holds it on a command line ("--no-restart", "--config", "FILE"); empty
// when the command does not hold it.
QStringList optionArguments(const QString& option, const Command& command);

// The known name nearest to a mistyped one (a letter missed, added, changed or two swapped, a
// few times in a long name); empty when none is near.
QString nearestName(const QString& typed, const QStringList& known);
// " (did you mean 'download'?)" for the nearest command or "--option"; empty when none is near.
QString commandSuggestion(const QString& typed);
QString optionSuggestion(const QString& typed);

// "1 file", "2 files".
QString counted(qsizetype count, const QString& one, const QString& many);

// The paragraphs that close the global help.
QString helpClosing();

} // namespace tav::cli
