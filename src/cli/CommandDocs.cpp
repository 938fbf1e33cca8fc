#include "cli/CommandDocs.h"

#include <QRegularExpression>

namespace tav::cli {

using namespace Qt::StringLiterals;

namespace {

constexpr int kHelpWidth = 100;
constexpr int kHelpColumn = 33; // where an entry's text begins

// `text` in lines of at most `width` characters (a longer word stands alone), each after `indent`.
QStringList wrapped(const QString& text, int width, const QString& indent = QString())
{
    QStringList lines;
    QString line;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && indent.size() + line.size() + 1 + word.size() > width) {
            lines << indent + line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        lines << indent + line;
    return lines;
}

// "  LEFT   TEXT ..." with TEXT from kHelpColumn on, on the next line where LEFT reaches it.
QString entry(const QString& left, const QString& text)
{
    const QString head = QStringLiteral("  ") + left;
    const QString indent(kHelpColumn, u' ');
    QStringList lines = wrapped(text, kHelpWidth, indent);
    if (lines.isEmpty())
        return head + u'\n';
    if (head.size() < kHelpColumn)
        lines.first() = head.leftJustified(kHelpColumn) + lines.first().mid(kHelpColumn);
    else
        lines.prepend(head);
    return lines.join(u'\n') + u'\n';
}

QString paragraph(const QString& text)
{
    return wrapped(text, kHelpWidth).join(u'\n') + u'\n';
}

QString optionsSection(const QStringList& names)
{
    QString text;
    for (const OptionEntry& option : optionTable())
        if (names.contains(option.name))
            text += entry(option.label(), option.help);
    return text;
}

bool takesOptions(const CommandEntry& command)
{
    return command.options.size() > 1; // more than --help
}

QString usageLine(const CommandEntry& command, const QString& usage)
{
    QString line = kCliName + u' ' + command.name;
    if (!usage.isEmpty())
        line += u' ' + usage;
    if (takesOptions(command))
        line += QStringLiteral(" [OPTIONS]");
    return line;
}

QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

// Text for a manual page: backslashes and hyphens escaped, no line taken for a request.
QString roff(const QString& text)
{
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\e"));
    escaped.replace(u'-', QStringLiteral("\\-"));
    if (escaped.startsWith(u'.') || escaped.startsWith(u'\''))
        escaped.prepend(QStringLiteral("\\&"));
    return escaped;
}

// A command line form in roff: names and options in bold, placeholders in italics.
QString roffUsage(const QString& usage)
{
    QStringList out;
    for (const QString& token : usage.split(u' ', Qt::SkipEmptyParts)) {
        if (token == u"|" || token == u"...") {
            out << roff(token);
            continue;
        }
        qsizetype begin = 0;
        qsizetype end = token.size();
        while (begin < end && (token[begin] == u'(' || token[begin] == u'['))
            ++begin;
        while (end > begin && (token[end - 1] == u')' || token[end - 1] == u']'))
            --end;
        const QString core = token.mid(begin, end - begin);
        const bool placeholder = !core.isEmpty() && core[0].isUpper();
        out << token.left(begin) + (placeholder ? QStringLiteral("\\fI") : QStringLiteral("\\fB")) +
                   roff(core) + QStringLiteral("\\fR") + token.mid(end);
    }
    return out.join(u' ');
}

QString roffOption(const OptionEntry& option)
{
    QString tag = option.shortName.isNull()
                      ? QString()
                      : QStringLiteral("\\fB\\-") + option.shortName + QStringLiteral("\\fR, ");
    tag += QStringLiteral("\\fB\\-\\-") + roff(option.name) + QStringLiteral("\\fR");
    if (!option.value.isEmpty())
        tag += QStringLiteral(" \\fI") + roff(option.value) + QStringLiteral("\\fR");
    return tag;
}

QString manSynopsis()
{
    QStringList lines;
    for (const CommandEntry& command : commandTable())
        for (const QString& usage : command.usages)
            lines << roffUsage(usageLine(command, usage));
    lines << roffUsage(kCliName + QStringLiteral(" (--help | --version)"));
    return lines.join(QStringLiteral("\n.br\n"));
}

QString manCommands()
{
    QStringList parts;
    for (const CommandEntry& command : commandTable()) {
        QStringList part{QStringLiteral(".TP"), roffUsage(command.name + u' ' + command.usages.first())};
        for (const QString& usage : command.usages.mid(1))
            part << QStringLiteral(".br") << roffUsage(command.name + u' ' + usage);
        if (command.usages.size() > 1)
            part << QStringLiteral(".br");
        part << roff(command.description);
        QStringList options;
        for (const OptionEntry& option : optionTable())
            if (command.options.contains(option.name) && option.name != u"help")
                options << QStringLiteral("\\fB\\-\\-") + roff(option.name) + QStringLiteral("\\fR");
        if (!options.isEmpty())
            part << QStringLiteral(".br")
                 << QStringLiteral("Options: ") + options.join(QStringLiteral(", ")) + u'.';
        parts << part.join(u'\n');
    }
    return parts.join(u'\n');
}

QString manOptions()
{
    QStringList parts;
    for (const OptionEntry& option : optionTable())
        parts << QStringLiteral(".TP\n") + roffOption(option) + u'\n' + roff(capitalized(option.help)) + u'.';
    return parts.join(u'\n');
}

QString manExitStatus()
{
    QStringList parts;
    for (const ExitEntry& code : exitTable())
        parts << QStringLiteral(".TP\n.B %1\n").arg(code.code) + roff(capitalized(code.meaning)) + u'.';
    return parts.join(u'\n');
}

// The kinds of word an option's value is, as a shell's completion offers them.
QStringList optionWords(const QStringList& names)
{
    QStringList words;
    for (const OptionEntry& option : optionTable())
        if (names.contains(option.name)) {
            if (!option.shortName.isNull())
                words << QStringLiteral("-") + option.shortName;
            words << QStringLiteral("--") + option.name;
        }
    return words;
}

QStringList valueOptionWords(ValueKind kind)
{
    QStringList words;
    for (const OptionEntry& option : optionTable())
        if (option.kind == kind) {
            if (!option.shortName.isNull())
                words << QStringLiteral("-") + option.shortName;
            words << QStringLiteral("--") + option.name;
        }
    return words;
}

QStringList commandNames()
{
    QStringList names;
    for (const CommandEntry& command : commandTable())
        names << command.name;
    return names;
}

// What a command takes where an option would stand: a terminal (check ADDRESS), a command
// (help [COMMAND]), or nothing.
ValueKind operandKind(const CommandEntry& command)
{
    const QString first = command.usages.first().section(u' ', 0, 0);
    if (first == u"ADDRESS")
        return ValueKind::Terminal;
    if (first == u"[COMMAND]")
        return ValueKind::Text;
    return ValueKind::None;
}

// A text inside single quotes of a shell, and inside the brackets of a description of zsh's
// _arguments, which a bracket would end.
QString zshDescription(QString text)
{
    text.replace(u'\'', QStringLiteral("'\\''"));
    text.replace(u'[', u'(');
    text.replace(u']', u')');
    return text;
}

QString zshAction(const OptionEntry& option)
{
    switch (option.kind) {
    case ValueKind::Project:
        return QStringLiteral(":project file:_files -g \"*.ipp\"");
    case ValueKind::File:
        return QStringLiteral(":file:_files");
    case ValueKind::Folder:
        return QStringLiteral(":folder:_files -/");
    case ValueKind::Terminal:
        return QStringLiteral(":terminal:_tavorlin-cli_terminals");
    case ValueKind::Number:
    case ValueKind::Text:
        return QStringLiteral(":") + option.value.toLower() + QStringLiteral(": ");
    case ValueKind::None:
        break;
    }
    return QString();
}

QString zshOptionArgument(const OptionEntry& option)
{
    const QString description = u'[' + zshDescription(option.help) + u']' + zshAction(option);
    // A repeatable option; the others are offered once.
    const QString repeat = option.name == u"terminal" ? QStringLiteral("*") : QString();
    if (option.shortName.isNull())
        return u'\'' + repeat + QStringLiteral("--") + option.name + description + u'\'';
    const QString shortForm = QStringLiteral("-") + option.shortName;
    const QString longForm = QStringLiteral("--") + option.name;
    return QStringLiteral("'(%1 %2)'{%1,%2}'").arg(shortForm, longForm) + description + u'\'';
}

} // namespace

QString globalHelp()
{
    QString text = QStringLiteral("Usage: %1 COMMAND [OPTIONS]\n       %1 help COMMAND\n\n").arg(kCliName);
    text += paragraph(QStringLiteral("Moves the project of ZR operator terminals between this PC and the "
                                     "terminals with the same steps, report lines and checks as the Tavorlin "
                                     "window, and the same stored terminals and settings."));
    text += QStringLiteral("\nCommands:\n");
    for (const CommandEntry& command : commandTable()) {
        text += entry(command.name +
                          (command.usages.first().isEmpty() ? QString() : u' ' + command.usages.first()),
                      command.summary);
        for (const QString& usage : command.usages.mid(1))
            text += entry(command.name + u' ' + usage, QString());
    }
    QStringList all;
    for (const OptionEntry& option : optionTable())
        all << option.name;
    text += QStringLiteral("\nOptions:\n") + optionsSection(all);
    for (const QString& closing : helpClosing().split(QStringLiteral("\n\n")))
        text += u'\n' + paragraph(closing);
    text += QStringLiteral("\nExit status:\n");
    for (const ExitEntry& code : exitTable())
        text += QStringLiteral("  %1  %2\n").arg(code.code).arg(code.meaning);
    text += QStringLiteral("\nOne command's help: %1 help COMMAND, or %1 COMMAND --help.\n").arg(kCliName);
    return text;
}

QString commandHelp(const CommandEntry& command)
{
    QString text;
    for (qsizetype i = 0; i < command.usages.size(); ++i)
        text += (i == 0 ? QStringLiteral("Usage: ") : QStringLiteral("   or: ")) +
                usageLine(command, command.usages[i]) + u'\n';
    text += u'\n' + paragraph(command.description);
    if (!command.options.isEmpty())
        text += QStringLiteral("\nOptions:\n") + optionsSection(command.options);
    return text;
}

QString manPage(const QString& manTemplate)
{
    const QList<std::pair<QString, QString>> sections{{u"@SYNOPSIS@"_s, manSynopsis()},
                                                      {u"@COMMANDS@"_s, manCommands()},
                                                      {u"@OPTIONS@"_s, manOptions()},
                                                      {u"@EXIT_STATUS@"_s, manExitStatus()}};
    QStringList lines = manTemplate.split(u'\n');
    for (QString& line : lines)
        for (const auto& [marker, body] : sections)
            if (line == marker)
                line = body;
    return lines.join(u'\n');
}

QString bashCompletion()
{
    QString text =
        QStringLiteral("# bash completion of tavorlin-cli, made from its command table when it was built.\n"
                       "_tavorlin_cli_terminals()\n"
                       "{\n"
                       "    tavorlin-cli terminals 2>/dev/null | cut -d' ' -f1\n"
                       "}\n\n"
                       "_tavorlin_cli()\n"
                       "{\n"
                       "    local cur=${COMP_WORDS[COMP_CWORD]} prev= command= i\n"
                       "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                       "    COMPREPLY=()\n"
                       "    for (( i = 1; i < COMP_CWORD; i++ )); do\n"
                       "        case ${COMP_WORDS[i]} in\n");
    QStringList valued;
    for (const OptionEntry& option : optionTable())
        if (!option.value.isEmpty()) {
            if (!option.shortName.isNull())
                valued << QStringLiteral("-") + option.shortName;
            valued << QStringLiteral("--") + option.name;
        }
    text += QStringLiteral("            %1) (( i++ )) ;;\n").arg(valued.join(u'|'));
    text += QStringLiteral("            -*) ;;\n"
                           "            *) command=${COMP_WORDS[i]}; break ;;\n"
                           "        esac\n"
                           "    done\n"
                           "    case $prev in\n");
    text += QStringLiteral("        %1) COMPREPLY=($(compgen -f -X '!*.ipp' -- \"$cur\") $(compgen -d -- "
                           "\"$cur\")); return ;;\n")
                .arg(valueOptionWords(ValueKind::Project).join(u'|'));
    text += QStringLiteral("        %1) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n")
                .arg(valueOptionWords(ValueKind::File).join(u'|'));
    text += QStringLiteral("        %1) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n")
                .arg(valueOptionWords(ValueKind::Folder).join(u'|'));
    text +=
        QStringLiteral("        %1) COMPREPLY=($(compgen -W \"$(_tavorlin_cli_terminals)\" -- \"$cur\")); "
                       "return ;;\n")
            .arg(valueOptionWords(ValueKind::Terminal).join(u'|'));
    text += QStringLiteral("        %1) return ;;\n")
                .arg((valueOptionWords(ValueKind::Number) + valueOptionWords(ValueKind::Text)).join(u'|'));
    text += QStringLiteral("    esac\n"
                           "    if [[ -z $command ]]; then\n"
                           "        if [[ $cur == -* ]]; then\n"
                           "            COMPREPLY=($(compgen -W '--help -h --version' -- \"$cur\"))\n"
                           "        else\n"
                           "            COMPREPLY=($(compgen -W '%1' -- \"$cur\"))\n"
                           "        fi\n"
                           "        return\n"
                           "    fi\n"
                           "    local options= operands=\n"
                           "    case $command in\n")
                .arg(commandNames().join(u' '));
    for (const CommandEntry& command : commandTable()) {
        const ValueKind operand = operandKind(command);
        const QString operands = operand == ValueKind::Terminal ? QStringLiteral("$(_tavorlin_cli_terminals)")
                                 : operand == ValueKind::Text   ? commandNames().join(u' ')
                                                                : QString();
        text += QStringLiteral("        %1) options='%2' operands=\"%3\" ;;\n")
                    .arg(command.name, optionWords(command.options).join(u' '), operands);
    }
    text += QStringLiteral("        *) return ;;\n"
                           "    esac\n"
                           "    if [[ $cur == -* || -z $operands ]]; then\n"
                           "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
                           "    else\n"
                           "        COMPREPLY=($(compgen -W \"$operands\" -- \"$cur\"))\n"
                           "    fi\n"
                           "}\n"
                           "complete -o filenames -F _tavorlin_cli tavorlin-cli\n");
    return text;
}

QString zshCompletion()
{
    QString text =
        QStringLiteral("#compdef tavorlin-cli\n"
                       "# zsh completion of tavorlin-cli, made from its command table when it was built.\n\n"
                       "_tavorlin-cli_terminals() {\n"
                       "  local -a terminals\n"
                       "  terminals=(${${(f)\"$(tavorlin-cli terminals 2>/dev/null)\"}%% *})\n"
                       "  compadd -a terminals\n"
                       "}\n\n"
                       "_tavorlin-cli_commands() {\n"
                       "  local -a commands\n"
                       "  commands=(\n");
    for (const CommandEntry& command : commandTable())
        text += QStringLiteral("    '%1:%2'\n").arg(command.name, zshDescription(command.summary));
    text += QStringLiteral("  )\n"
                           "  _describe -t commands command commands\n"
                           "}\n\n"
                           "_tavorlin-cli() {\n"
                           "  local curcontext=$curcontext state line\n"
                           "  typeset -A opt_args\n"
                           "  _arguments -C \\\n"
                           "    '(- :)'{-h,--help}'[show the help]' \\\n"
                           "    '(- :)--version[show the version]' \\\n"
                           "    '1: :_tavorlin-cli_commands' \\\n"
                           "    '*:: :->argument' && return\n"
                           "  curcontext=${curcontext%:*:*}:tavorlin-cli-$line[1]:\n"
                           "  case $line[1] in\n");
    for (const CommandEntry& command : commandTable()) {
        QStringList arguments;
        for (const OptionEntry& option : optionTable())
            if (command.options.contains(option.name))
                arguments << zshOptionArgument(option);
        const ValueKind operand = operandKind(command);
        if (operand == ValueKind::Terminal)
            arguments << QStringLiteral("'1:terminal:_tavorlin-cli_terminals'");
        else if (operand == ValueKind::Text)
            arguments << QStringLiteral("'1: :_tavorlin-cli_commands'");
        text += QStringLiteral("    %1)\n      _arguments -s").arg(command.name);
        for (const QString& argument : arguments)
            text += QStringLiteral(" \\\n        ") + argument;
        text += QStringLiteral("\n      ;;\n");
    }
    text += QStringLiteral("  esac\n"
                           "}\n\n"
                           "_tavorlin-cli \"$@\"\n");
    return text;
}

} // namespace tav::cli
