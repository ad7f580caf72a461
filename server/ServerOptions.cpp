/*
 * Turns the program's arguments into a TParsedServerOptions. ParseServerOptions walks the list,
 * splits "--name=value" forms, checks each name against the value-taking and flag lists, takes a
 * missing value from the next argument, and passes the pair to ApplyOption. ApplyOption writes
 * into Parsed.Options or the parse's own fields, using the address, number and limit parsers. The
 * first failure stores a message in Parsed.Error and ends the walk. After the walk, the TCP
 * listener switch and the --loop/--replay pairing are settled.
 */
#include "ServerOptions.h"

#include <cmath>

namespace {

// Limits that keep a typo from turning into something absurd.
constexpr double MaxRate = 10'000'000.0;
// Upper bound for --drop-after and --garbage-after.
constexpr double MaxFaultSeconds = 1'000'000.0;
// Upper bound for both connection limits; 0 stays valid and means no limit.
constexpr int MaxConnectionLimit = 10'000'000;

// Names that need a value, given either after "=" or as the next argument. None of them is also in
// IsFlag's list, so each name matches exactly one list.
bool TakesValue(const QString& Name)
{
    // Built once, on the first call.
    static const QStringList withValue = {
        QStringLiteral("--listen"),     QStringLiteral("--http"),       QStringLiteral("--users"),      QStringLiteral("--seed"),
        QStringLiteral("--rate"),       QStringLiteral("--points-wid"), QStringLiteral("--losers-wid"), QStringLiteral("--replay"),
        QStringLiteral("--drop-after"), QStringLiteral("--garbage-after"), QStringLiteral("--stop"),
        QStringLiteral("--max-connections"), QStringLiteral("--max-per-address"),
    };
    return withValue.contains(Name);
}

// Options that must appear without a value; "--quiet=1" is rejected by the caller.
bool IsFlag(const QString& Name)
{
    static const QStringList flags = {
        QStringLiteral("--loop"), QStringLiteral("--ignore-pings"), QStringLiteral("--quiet"),
        QStringLiteral("--exit-with-parent"),
    };
    return flags.contains(Name);
}

// "HOST:PORT" with HOST an IPv4 address, "[IPv6]" or "localhost".
bool ParseAddress(const QString& Option, const QString& Text, QHostAddress& Address, quint16& Port, QString& Error)
{
    // Splits at the last colon, so a bracketed IPv6 host keeps its inner colons. For example,
    // "[::1]:9339" gives host "[::1]" and port text "9339", and the host then becomes "::1".
    const qsizetype colon = Text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        Error = QStringLiteral("%1: \"%2\" is not HOST:PORT").arg(Option, Text);
        return false;
    }
    QString host = Text.left(colon);
    const QString portText = Text.mid(colon + 1);
    // Brackets are removed only when both are present; "[::1" is left as is and fails setAddress.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    // Only "localhost" (any case) is accepted as a name, mapped to the IPv4 loopback; other names
    // are not resolved, so setAddress rejects them.
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host)) {
        Error = QStringLiteral("%1: \"%2\" is not an IP address or localhost").arg(Option, host);
        return false;
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    if (!ok || port > 65535) {
        Error = QStringLiteral("%1: \"%2\" is not a port number from 0 to 65535").arg(Option, portText);
        return false;
    }
    // The outputs are written only on success.
    Address = address;
    Port = quint16(port);
    return true;
}

// Accepts a finite value in [Min, Max], or in (Min, Max] when MinAllowed is false. With Min 0,
// "--rate 0" passes, but "--drop-after 0" fails.
bool ParseNumber(const QString& Name, const QString& Text, double Min, double Max, bool MinAllowed,
                 double& Result, QString& Error)
{
    bool ok = false;
    const double value = Text.toDouble(&ok); // always "." as decimal separator
    // isfinite rejects infinities and NaN, should the conversion produce them.
    if (!ok || !std::isfinite(value) || value > Max || value < Min || (!MinAllowed && value == Min)) {
        // Max is formatted with 10 significant digits, so 10000000 prints in full instead of as
        // 1e+07.
        Error = QStringLiteral("%1: \"%2\" is not a number %3 %4 and at most %5")
                    .arg(Name, Text, MinAllowed ? QStringLiteral("of at least") : QStringLiteral("above"))
                    .arg(Min)
                    .arg(Max, 0, 'g', 10);
        return false;
    }
    Result = value;
    return true;
}

// Base-10 whole number from 0 to MaxConnectionLimit. Text beyond int's range makes toInt fail, so
// it gets the same message.
bool ParseLimit(const QString& Name, const QString& Text, int& Result, QString& Error)
{
    bool ok = false;
    const int value = Text.toInt(&ok, 10);
    if (!ok || value < 0 || value > MaxConnectionLimit) {
        Error = QStringLiteral("%1: \"%2\" is not a whole number from 0 (no limit) to %3").arg(Name, Text).arg(MaxConnectionLimit);
        return false;
    }
    Result = value;
    return true;
}

// Called only with a name that TakesValue or IsFlag accepted; Value is empty for flags. Returns
// false only after setting Parsed.Error. A repeated option overwrites, so the last one wins.
bool ApplyOption(const QString& Name, const QString& Value, TParsedServerOptions& Parsed)
{
    TServerOptions& options = Parsed.Options;
    QString& error = Parsed.Error;
    if (Name == QLatin1String("--listen")) {
        // Recorded because TcpEnabled is decided from it after the walk.
        Parsed.ListenGiven = true;
        return ParseAddress(Name, Value, options.ListenAddress, options.Port, error);
    }
    if (Name == QLatin1String("--http")) {
        // Switches the tunnel on; a bad address then stops the parse through the returned false.
        options.HttpEnabled = true;
        return ParseAddress(Name, Value, options.HttpAddress, options.HttpPort, error);
    }
    if (Name == QLatin1String("--users")) {
        Parsed.UsersFile = Value;
        return true;
    }
    if (Name == QLatin1String("--seed")) {
        bool ok = false;
        // toULongLong rejects negative text and values beyond 64 bits.
        options.Seed = Value.toULongLong(&ok);
        if (!ok)
            error = QStringLiteral("--seed: \"%1\" is not a whole number of 0 or more").arg(Value);
        return ok;
    }
    if (Name == QLatin1String("--rate"))
        return ParseNumber(Name, Value, 0, MaxRate, true, options.Rate, error);
    if (Name == QLatin1String("--points-wid")) {
        bool ok = false;
        // Any int is taken, with no range check.
        options.PointsWid = Value.toInt(&ok);
        if (!ok)
            error = QStringLiteral("--points-wid: \"%1\" is not a whole number").arg(Value);
        return ok;
    }
    if (Name == QLatin1String("--losers-wid")) {
        bool ok = false;
        options.LosersWid = Value.toInt(&ok);
        if (!ok)
            error = QStringLiteral("--losers-wid: \"%1\" is not a whole number").arg(Value);
        return ok;
    }
    if (Name == QLatin1String("--replay")) {
        // Only the name is stored; the file is not opened here.
        options.ReplayFile = Value;
        return true;
    }
    if (Name == QLatin1String("--max-connections"))
        return ParseLimit(Name, Value, options.MaxConnections, error);
    if (Name == QLatin1String("--max-per-address"))
        return ParseLimit(Name, Value, options.MaxConnectionsPerAddress, error);
    // Zero is refused here because 0 means off in TServerOptions; the fault stays off when the
    // option is not given.
    if (Name == QLatin1String("--drop-after"))
        return ParseNumber(Name, Value, 0, MaxFaultSeconds, false, options.DropAfterSeconds, error);
    if (Name == QLatin1String("--garbage-after"))
        return ParseNumber(Name, Value, 0, MaxFaultSeconds, false, options.GarbageAfterSeconds, error);
    if (Name == QLatin1String("--stop")) {
        // The client shows only the line after "STOP": a line break in the
        // text would cut it short without anyone noticing.
        if (Value.contains(QLatin1Char('\r')) || Value.contains(QLatin1Char('\n'))) {
            error = QStringLiteral("--stop: the text must be one line");
            return false;
        }
        // Giving --stop at all sets the optional; the text is stored as UTF-8 bytes.
        options.StopText = Value.toUtf8();
        return true;
    }
    if (Name == QLatin1String("--loop"))
        options.Loop = true;
    else if (Name == QLatin1String("--ignore-pings"))
        options.IgnorePings = true;
    else if (Name == QLatin1String("--quiet"))
        options.Quiet = true;
    else if (Name == QLatin1String("--exit-with-parent"))
        Parsed.ExitWithParent = true;
    // Flags and any other name fall through to success.
    return true;
}

} // namespace

TParsedServerOptions ParseServerOptions(const QStringList& Arguments)
{
    TParsedServerOptions parsed;
    for (qsizetype i = 0; i < Arguments.size(); ++i) {
        const QString& argument = Arguments[i];
        // --help and --version only set a flag. Parsing goes on, so a later bad argument still
        // sets Error.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            parsed.HelpRequested = true;
            continue;
        }
        if (argument == QLatin1String("--version")) {
            parsed.VersionRequested = true;
            continue;
        }
        QString name = argument;
        std::optional<QString> value;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // Only "--" arguments with at least one character before "=" are split. "--rate=" gives an
        // empty value, which ParseNumber then rejects.
        if (argument.startsWith(QLatin1String("--")) && equals > 0) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
        }
        if (TakesValue(name)) {
            if (!value) {
                if (i + 1 >= Arguments.size()) {
                    parsed.Error = QStringLiteral("%1 needs a value (see --help)").arg(name);
                    return parsed;
                }
                // The next argument is taken as is, even when it starts with "--". "--users
                // --quiet" names a users file called "--quiet".
                value = Arguments[++i];
            }
        } else if (IsFlag(name)) {
            if (value) {
                parsed.Error = QStringLiteral("%1 takes no value").arg(name);
                return parsed;
            }
        } else {
            // Anything starting with "-" is reported as an unknown option; other text is reported
            // as a stray argument.
            parsed.Error = argument.startsWith(QLatin1Char('-'))
                               ? QStringLiteral("unknown option %1 (see --help)").arg(name)
                               : QStringLiteral("unexpected argument \"%1\" (see --help)").arg(argument);
            return parsed;
        }
        if (!ApplyOption(name, value.value_or(QString()), parsed))
            return parsed;
    }
    // --http alone serves only the tunnel; with --listen, both.
    parsed.Options.TcpEnabled = parsed.ListenGiven || !parsed.Options.HttpEnabled;
    // Checked after the walk, so --loop and --replay may come in any order. Error is still empty
    // here, because every earlier failure returned.
    if (parsed.Options.Loop && parsed.Options.ReplayFile.isEmpty())
        parsed.Error = QStringLiteral("--loop needs --replay FILE");
    return parsed;
}

// Fixed text; it reflects the parser only as far as it is kept in step by hand.
QString ServerHelpText()
{
    return QStringLiteral(
        "Usage: BrenikAlertServer [options]\n"
        "\n"
        "A local alert server for Brenik Trading Alerts: it accepts the client's\n"
        "connections, logs users in, answers pings and pushes alerts, either from a\n"
        "synthetic market or from a replay file.\n"
        "\n"
        "Options:\n"
        "  --listen HOST:PORT     address to listen on (default 127.0.0.1:9339). HOST is\n"
        "                         an IP address ([::1] for IPv6) or localhost; PORT 0\n"
        "                         picks a free port. The address actually used is\n"
        "                         printed on standard output as\n"
        "                         \"listening on HOST:PORT\".\n"
        "  --http HOST:PORT       also serve the client's HTTP tunnel there (GET\n"
        "                         http://HOST:PORT/tunnel); PORT 0 picks a free port,\n"
        "                         printed as \"http tunnel on http://HOST:PORT/tunnel\".\n"
        "                         Without --listen, only the tunnel is served.\n"
        "  --max-connections N    connections open at once over both listeners\n"
        "                         (default 10000; 0: no limit). One more is closed at\n"
        "                         once, with one warning until a connection ends.\n"
        "  --max-per-address N    connections open at once from one IP address\n"
        "                         (default 256; 0: no limit), likewise. A tunnel\n"
        "                         client uses two; a front end in front of the tunnel\n"
        "                         makes every client come from its address.\n"
        "  --users FILE           accounts that may log in, one \"name:password\" per line\n"
        "                         (split at the first \":\"; blank lines and lines\n"
        "                         starting with \"#\" are skipped). Without it any\n"
        "                         non-empty user name and password are accepted.\n"
        "  --seed N               seed of the synthetic market (default 1); the same\n"
        "                         seed gives the same alerts.\n"
        "  --rate N               alerts per second in total (default 20; fractions\n"
        "                         allowed; 0: none). With --replay: the pace of lines\n"
        "                         that carry no delay of their own.\n"
        "  --points-wid N         window identifier of the points top list, sent about\n"
        "                         once a second (default 20).\n"
        "  --losers-wid N         also send a points top list of the biggest losers\n"
        "                         to window N with each list of gainers (default: none).\n"
        "  --replay FILE          send the alerts of FILE instead of the synthetic\n"
        "                         market (grammar below).\n"
        "  --loop                 with --replay: start again at the end of the file\n"
        "                         instead of stopping.\n"
        "  --ignore-pings         stop answering pings once a connection has logged in.\n"
        "  --drop-after SECONDS   drop each connection that long after it was accepted\n"
        "                         (fractions allowed, e.g. 0.5).\n"
        "  --garbage-after SECONDS  that long after a connection was accepted, send it\n"
        "                         bytes that are not a valid zlib continuation, then\n"
        "                         send nothing more.\n"
        "  --stop TEXT            answer every login with STOP and TEXT, then close.\n"
        "  --quiet                no log line per request or per connection; warnings\n"
        "                         (bad input, slow readers, injected faults) remain.\n"
        "  --exit-with-parent     end when the process that started the server ends,\n"
        "                         however it ends (for scripts such as ./run).\n"
        "  -h, --help             show this text.\n"
        "  --version              show the version.\n"
        "\n"
        "Alerts go to connections that sent listen_for_alerts, framed with that\n"
        "request's message_id, when their category was added with\n"
        "add_alert_category. The synthetic market sends on \"BRENIK-main\" and, when\n"
        "clients subscribe to other categories, spreads half of its alerts over them.\n"
        "\n"
        "Replay file: one alert per line, lines ending with LF or CR LF:\n"
        "    [DELAY <TAB>] CATEGORY <TAB> FIELDS\n"
        "  DELAY     milliseconds to wait after the previous alert (0 to 86400000);\n"
        "            a line without it follows the previous one at --rate (at once\n"
        "            with --rate 0).\n"
        "  CATEGORY  the alert category, not empty.\n"
        "  FIELDS    the field line, sent exactly as written: key=value pairs joined\n"
        "            by \"&\", with \"&\", \"=\", \"%\", TAB and bytes outside printable\n"
        "            ASCII percent-encoded (%26 for \"&\").\n"
        "  Empty lines and lines starting with \"#\" are skipped. Example:\n"
        "    250<TAB>BRENIK-main<TAB>w_id=1&symbol=ABC&last=10.50&time=09:31:05\n");
}
