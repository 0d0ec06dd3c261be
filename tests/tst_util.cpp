/*
 * Exercises the TLumivoUtil helpers: size, duration and date formatting, e-mail checking, folder
 * probing, embedded pictures, program paths and the autostart entry. Formatting results depend on
 * the process-wide default locale, which initTestCase fixes before the other slots run. Folder and
 * autostart cases work under one shared temporary folder and point XDG_CONFIG_HOME there. The
 * executable also plays a second role: main looks for an environment variable and, when it is set,
 * runs ModoFilho instead of the tests. One test uses this by starting a copy of the program from
 * an awkwardly named folder and comparing what it prints and registers.
 */
#include "util/LumivoUtil.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {
// Environment variable that turns the executable into a child that prints its
// program paths (see main below).
constexpr char VarFilho[] = "LUMIVO_TST_UTIL_FILHO";

// Returns the first line that starts with "Exec=", key included, so callers compare the whole
// line. An unreadable file or one without such a line gives an empty string, which then fails the
// caller's comparison.
QString LinhaExec(const QString &AArquivoDesktop)
{
    QFile F(AArquivoDesktop);
    if (!F.open(QIODevice::ReadOnly))
        return QString();
    const QStringList Linhas = QString::fromUtf8(F.readAll()).split(QLatin1Char('\n'));
    for (const QString &L : Linhas) {
        if (L.startsWith(u"Exec="_s))
            return L;
    }
    return QString();
}

// Restores XDG_CONFIG_HOME when a test leaves.
struct TXdgTemporario
{
    // Member initialisers run before the constructor body, so both fields capture the old state
    // before the variable is overwritten.
    QByteArray Antes = qgetenv("XDG_CONFIG_HOME");
    // qgetenv returns an empty array for an unset variable as well as for an empty one; this flag
    // keeps the two apart for the destructor.
    bool Havia = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    explicit TXdgTemporario(const QString &APasta) { qputenv("XDG_CONFIG_HOME", QFile::encodeName(APasta)); }
    // A failing QVERIFY or QCOMPARE returns from the test function, so the restore sits in a
    // destructor to run on that path too.
    ~TXdgTemporario()
    {
        if (Havia)
            qputenv("XDG_CONFIG_HOME", Antes);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
};
} // namespace

class TstUtil : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void formatarBytes_data();
    void formatarBytes();
    void formatarBytesSegueLocalidade();
    void formatarSegundos_data();
    void formatarSegundos();
    void formatarDataHora_data();
    void formatarDataHora();
    void emailValido_data();
    void emailValido();

    void pastaAcessivelCriaEAceita_data();
    void pastaAcessivelCriaEAceita();
    void pastaAcessivelRecusa_data();
    void pastaAcessivelRecusa();

    void carregarLogo();

    void caminhosDoPrograma();
    void caminhosComEspacosEAcentos();

    void autostartIdaEVolta();
    void autostartPastaSemEscrita();

private:
    // Shared by all slots and removed with the test object. Each test needs its own names inside
    // it: autostartIdaEVolta, for one, expects to find no entry in its "config" folder.
    QTemporaryDir FTemp;
};

// The expected texts use the Brazilian decimal comma, so the locale is set here rather than taken
// from the machine.
void TstUtil::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    QVERIFY(FTemp.isValid());
}

// The unit follows the exact byte count, not the rounded figure: 1048575 is still below 1 MB, and
// 1048575 / 1024 = 1023.999 shows as "1024,00 KB". GB is the largest unit, so 2^40 bytes give
// 1024,00 GB, and no thousands separator appears. Negative counts stay in plain bytes whatever
// their size.
void TstUtil::formatarBytes_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("zero") << qint64(0) << u"0 bytes"_s;
    QTest::newRow("um") << qint64(1) << u"1 bytes"_s;
    QTest::newRow("1023") << qint64(1023) << u"1023 bytes"_s;
    QTest::newRow("1024") << qint64(1024) << u"1,00 KB"_s;
    QTest::newRow("1536") << qint64(1536) << u"1,50 KB"_s;
    QTest::newRow("arredonda para 1024 KB") << qint64(1048575) << u"1024,00 KB"_s;
    QTest::newRow("1 MB") << qint64(1048576) << u"1,00 MB"_s;
    QTest::newRow("arredonda para 1024 MB") << qint64(1073741823) << u"1024,00 MB"_s;
    QTest::newRow("1 GB") << qint64(1073741824) << u"1,00 GB"_s;
    QTest::newRow("1,5 GB") << qint64(1610612736) << u"1,50 GB"_s;
    QTest::newRow("1 TB fica em GB") << qint64(1099511627776) << u"1024,00 GB"_s;
    QTest::newRow("maior qint64") << std::numeric_limits<qint64>::max() << u"8589934592,00 GB"_s;
    QTest::newRow("-1") << qint64(-1) << u"-1 bytes"_s;
    QTest::newRow("negativo grande") << qint64(-1048576) << u"-1048576 bytes"_s;
}

void TstUtil::formatarBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, esperado);
    QCOMPARE(TLumivoUtil::FormatarBytes(bytes), esperado);
}

// Both texts are taken first and the Brazilian locale put back before any comparison, because a
// failing QCOMPARE leaves the function and later slots would otherwise run in English.
void TstUtil::formatarBytesSegueLocalidade()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString Ingles = TLumivoUtil::FormatarBytes(1610612736);
    const QString InglesGrande = TLumivoUtil::FormatarBytes(1048575);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    QCOMPARE(Ingles, u"1.50 GB"_s);
    QCOMPARE(InglesGrande, u"1024.00 KB"_s);
}

// Larger units appear only once reached, and then the smaller ones stay even at zero. 3725 is 3600
// + 2 * 60 + 5, hence "1h 2m 5s"; hours never roll into days, so 90000 / 3600 gives 25h. For -65
// only the remainder is expected, matching -65 % 60 = -5 in C++.
void TstUtil::formatarSegundos_data()
{
    QTest::addColumn<qint32>("segundos");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("zero") << 0 << u"0s"_s;
    QTest::newRow("59") << 59 << u"59s"_s;
    QTest::newRow("60") << 60 << u"1m 0s"_s;
    QTest::newRow("61") << 61 << u"1m 1s"_s;
    QTest::newRow("3599") << 3599 << u"59m 59s"_s;
    QTest::newRow("3600") << 3600 << u"1h 0m 0s"_s;
    QTest::newRow("3725") << 3725 << u"1h 2m 5s"_s;
    QTest::newRow("mais de um dia") << 90000 << u"25h 0m 0s"_s;
    QTest::newRow("-5") << -5 << u"-5s"_s;
    QTest::newRow("-65 trunca") << -65 << u"-5s"_s;
}

void TstUtil::formatarSegundos()
{
    QFETCH(qint32, segundos);
    QFETCH(QString, esperado);
    QCOMPARE(TLumivoUtil::FormatarSegundos(segundos), esperado);
}

// Seconds are dropped, not rounded: 14:07:59 stays 14:07, and 23:59:59 does not slip into the next
// day. A default-constructed, invalid QDateTime gives an em dash.
void TstUtil::formatarDataHora_data()
{
    QTest::addColumn<QDateTime>("valor");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("zero") << QDateTime() << QString(QChar(0x2014));
    QTest::newRow("dia e mes com zero") << QDateTime(QDate(2025, 3, 5), QTime(14, 7, 59)) << u"05/03/2025 14:07"_s;
    QTest::newRow("24 horas") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)) << u"31/12/1999 23:59"_s;
    QTest::newRow("meia-noite") << QDateTime(QDate(2024, 2, 29), QTime(0, 0)) << u"29/02/2024 00:00"_s;
}

void TstUtil::formatarDataHora()
{
    QFETCH(QDateTime, valor);
    QFETCH(QString, esperado);
    QCOMPARE(TLumivoUtil::FormatarDataHora(valor), esperado);
}

void TstUtil::emailValido_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("valido");
    QTest::newRow("minimo") << u"a@b.c"_s << true;
    QTest::newRow("comum") << u"suporte@empresa.com.br"_s << true;
    QTest::newRow("ponto antes da arroba e depois") << u"nome.sobrenome@empresa.com"_s << true;
    QTest::newRow("so a primeira arroba conta") << u"a@b@c.d"_s << true;
    QTest::newRow("vazio") << QString() << false;
    QTest::newRow("sem nome") << u"@b.c"_s << false;
    QTest::newRow("ponto logo apos arroba") << u"a@.c"_s << false;
    QTest::newRow("ponto no fim") << u"a@b."_s << false;
    QTest::newRow("ponto so antes da arroba") << u"a.b@c"_s << false;
    QTest::newRow("sem ponto") << u"a@bc"_s << false;
    QTest::newRow("sem arroba") << u"ab.c"_s << false;
}

void TstUtil::emailValido()
{
    QFETCH(QString, email);
    QFETCH(bool, valido);
    QCOMPARE(TLumivoUtil::EmailValido(email), valido);
}

void TstUtil::pastaAcessivelCriaEAceita_data()
{
    QTest::addColumn<QString>("relativo");
    QTest::newRow("nova aninhada") << u"nova/a/b/c"_s;
    QTest::newRow("espacos e acentos") << u"Cópias de Segurança/João"_s;
    QTest::newRow("existente") << QString();
}

void TstUtil::pastaAcessivelCriaEAceita()
{
    QFETCH(QString, relativo);
    // An empty name stands for the temporary folder itself, the case where nothing has to be
    // created.
    const QString Pasta = relativo.isEmpty() ? FTemp.path() : FTemp.filePath(relativo);
    QVERIFY(TLumivoUtil::PastaAcessivel(Pasta));
    QVERIFY(QFileInfo(Pasta).isDir());
    // The probe file is gone afterwards.
    const QStringList Sobras = QDir(Pasta).entryList({u".lumivo_test_*"_s}, QDir::Files | QDir::Hidden);
    QVERIFY2(Sobras.isEmpty(), qPrintable(Sobras.join(u", "_s)));
}

void TstUtil::pastaAcessivelRecusa_data()
{
    QTest::addColumn<QString>("pasta");
    QFile Arquivo(FTemp.filePath(u"arquivo-comum"_s));
    // The file must really exist for the next rows: a path taken by a regular file, or lying below
    // one, cannot become a folder.
    QVERIFY(Arquivo.open(QIODevice::WriteOnly));
    Arquivo.close();
    QTest::newRow("vazio") << QString();
    QTest::newRow("o proprio arquivo") << Arquivo.fileName();
    QTest::newRow("dentro de um arquivo") << Arquivo.fileName() + u"/sub/pasta"_s;
    // procfs refuses new folders even to root, so this row holds whatever user runs the tests.
    QTest::newRow("proc") << u"/proc/lumivo-sem-escrita"_s;
    // This folder already exists, so refusing it depends on noticing that no file can be created
    // inside.
    QTest::newRow("proc existente") << u"/proc/self"_s;
}

void TstUtil::pastaAcessivelRecusa()
{
    QFETCH(QString, pasta);
    QVERIFY(!TLumivoUtil::PastaAcessivel(pasta));
}

void TstUtil::carregarLogo()
{
    QImage Logo;
    QVERIFY(TLumivoUtil::CarregarLogo(Logo));
    QCOMPARE(Logo.size(), QSize(2482, 713));

    // The tray icon fallback picture is in the same resources.
    QImage Icone(u":/LUMIVO_ICONE"_s);
    QVERIFY(!Icone.isNull());
    QVERIFY(Icone.width() >= 32 && Icone.width() == Icone.height());
}

void TstUtil::caminhosDoPrograma()
{
    const QString Exe = TLumivoUtil::ExeAtual();
    QCOMPARE(Exe, QCoreApplication::applicationFilePath());
    // The folder is expected with its trailing slash, so a file name can be appended directly.
    QCOMPARE(TLumivoUtil::PastaExe(), QCoreApplication::applicationDirPath() + u"/"_s);
    QCOMPARE(TLumivoUtil::PathBanco(), QCoreApplication::applicationDirPath() + u"/LumivoBackup.fdb"_s);
}

// A copy of this executable in a folder with spaces, accents and characters
// special to desktop entries prints its paths, with and without an
// application object, and registers its autostart entry.
void TstUtil::caminhosComEspacosEAcentos()
{
    const QString Pasta = FTemp.filePath(u"Pasta com espaço ção $HOME 100%"_s);
    QVERIFY(QDir().mkpath(Pasta));
    const QString Copia = Pasta + u"/tst_util copia"_s;
    // QFile::copy carries the permissions over, which leaves the copy executable.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), Copia));
    const QString Config = FTemp.filePath(u"config-filho"_s);

    QProcess Filho;
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    Amb.insert(QString::fromLatin1(VarFilho), u"1"_s);
    // Keeps the child's autostart entry out of the user's own settings and where the parent can
    // read it back.
    Amb.insert(u"XDG_CONFIG_HOME"_s, Config);
    Filho.setProcessEnvironment(Amb);
    Filho.start(Copia, {});
    QVERIFY(Filho.waitForFinished(60000));
    QCOMPARE(Filho.exitStatus(), QProcess::NormalExit);
    QCOMPARE(Filho.exitCode(), 0);

    // Linux reports a running program by its resolved path, so links in the temporary path are
    // resolved before comparing.
    const QString Exe = QFileInfo(Copia).canonicalFilePath();
    const QString Dir = QFileInfo(Exe).path() + u"/"_s;
    const QStringList Linhas = QString::fromUtf8(Filho.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList Esperado{Exe, Dir, Dir + u"LumivoBackup.fdb"_s};
    // Three lines printed twice, before and after the application object exists; both sets must
    // match.
    QCOMPARE(Linhas, Esperado + Esperado);

    // Desktop entry quoting: '$' escaped inside the quotes (then the
    // backslash escaped as a string value), '%' doubled.
    QString Citado = Exe;
    // The literal holds two backslashes, so "$HOME 100%" is expected as "\\$HOME 100%%".
    Citado.replace(u"$"_s, u"\\\\$"_s).replace(u"%"_s, u"%%"_s);
    QCOMPARE(LinhaExec(Config + u"/autostart/LumivoBackup.desktop"_s),
             u"Exec=\""_s + Citado + u"\" /minimized"_s);
}

void TstUtil::autostartIdaEVolta()
{
    const QString Config = FTemp.filePath(u"config"_s);
    TXdgTemporario Xdg(Config);
    const QString Arquivo = Config + u"/autostart/LumivoBackup.desktop"_s;

    QVERIFY(!TLumivoUtil::AutostartAtivo());
    TLumivoUtil::RegistrarAutostart(true);
    QVERIFY(TLumivoUtil::AutostartAtivo());
    QVERIFY(QFileInfo::exists(Arquivo));
    // The path is compared unescaped, which holds as long as the build folder has no characters
    // that desktop entries escape.
    QCOMPARE(LinhaExec(Arquivo), u"Exec=\""_s + TLumivoUtil::ExeAtual() + u"\" /minimized"_s);

    QFile F(Arquivo);
    QVERIFY(F.open(QIODevice::ReadOnly));
    const QStringList Linhas = QString::fromUtf8(F.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(Linhas.value(0), u"[Desktop Entry]"_s);
    QVERIFY(Linhas.contains(u"Type=Application"_s));
    QVERIFY(Linhas.contains(u"Name=Lumivo Backup"_s));
    F.close();

    // Enabling again keeps a single, identical entry.
    TLumivoUtil::RegistrarAutostart(true);
    // Hidden files count too, so a leftover temporary file would show up here.
    QCOMPARE(QDir(Config + u"/autostart"_s).entryList(QDir::Files | QDir::Hidden).size(), 1);

    TLumivoUtil::RegistrarAutostart(false);
    QVERIFY(!TLumivoUtil::AutostartAtivo());
    QVERIFY(!QFileInfo::exists(Arquivo));
    TLumivoUtil::RegistrarAutostart(false); // already off: nothing happens
    QVERIFY(!TLumivoUtil::AutostartAtivo());
}

void TstUtil::autostartPastaSemEscrita()
{
    QFile Arquivo(FTemp.filePath(u"nao-e-pasta"_s));
    QVERIFY(Arquivo.open(QIODevice::WriteOnly));
    Arquivo.close();
    // The configuration folder would lie below a regular file, so it cannot be created, not even
    // by root.
    TXdgTemporario Xdg(Arquivo.fileName() + u"/config"_s);

    TLumivoUtil::RegistrarAutostart(true); // returns quietly
    QVERIFY(!TLumivoUtil::AutostartAtivo());
    TLumivoUtil::RegistrarAutostart(false);
    QVERIFY(!TLumivoUtil::AutostartAtivo());
}

namespace {
int ModoFilho(int argc, char **argv)
{
    const auto Imprimir = [] {
        const QString Texto = TLumivoUtil::ExeAtual() + u"\n"_s + TLumivoUtil::PastaExe() + u"\n"_s
                              + TLumivoUtil::PathBanco() + u"\n"_s;
        const QByteArray Utf8 = Texto.toUtf8();
        // Writes the raw UTF-8 bytes, with no locale conversion, because the parent decodes the
        // output as UTF-8.
        std::fwrite(Utf8.constData(), 1, size_t(Utf8.size()), stdout);
    };
    Imprimir(); // no application object yet
    QCoreApplication App(argc, argv);
    Imprimir();
    // Hands the paths to the parent before registration starts, so they arrive even if that step
    // crashes.
    std::fflush(stdout);
    // Writes under the XDG_CONFIG_HOME set by the parent; started by hand without it, this would
    // change the user's real autostart.
    TLumivoUtil::RegistrarAutostart(true);
    return 0;
}
} // namespace

// Written out instead of using QTEST_MAIN because the child must be recognised before any
// application object is built. The early return also keeps the copy from running the tests and
// starting further copies.
int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(VarFilho))
        return ModoFilho(argc, argv);
    QGuiApplication App(argc, argv);
    TstUtil Teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Teste, argc, argv);
}

#include "tst_util.moc"
