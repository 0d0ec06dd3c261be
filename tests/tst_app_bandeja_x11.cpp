// The real program on a virtual X display with a real tray host (trayer):
// the icon is embedded in the tray, and a right click opens the menu. A
// screenshot of the open menu is left in the build folder for review.
#include "app/InstanciaUnica.h"
#include "support/ProgramaTeste.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Runs a desktop tool on the display; its standard output.
QString Ferramenta(const QString &ADisplay, const QString &APrograma, const QStringList &AArgs, int *ACodigo = nullptr)
{
    QProcess P;
    QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
    Amb.insert(u"DISPLAY"_s, ADisplay);
    P.setProcessEnvironment(Amb);
    P.start(APrograma, AArgs);
    if (!P.waitForFinished(30000)) {
        P.kill();
        P.waitForFinished(5000);
    }
    if (ACodigo)
        *ACodigo = P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
    return QString::fromUtf8(P.readAllStandardOutput());
}

struct TJanelaX {
    QString Id;
    QString Nome;
    int X = 0, Y = 0, Largura = 0, Altura = 0;
    int Profundidade = 0;
};

// The window tree under the root, with each window's nesting depth.
QList<TJanelaX> Arvore(const QString &ADisplay)
{
    static const QRegularExpression Linha(
        u"^(\\s+)(0x[0-9a-f]+) (\"[^\"]*\"|\\(has no name\\)).*?\\s(\\d+)x(\\d+)\\+-?\\d+\\+-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)\\s*$"_s);
    QList<TJanelaX> R;
    const QStringList Linhas = Ferramenta(ADisplay, u"xwininfo"_s, {u"-root"_s, u"-tree"_s}).split(u'\n');
    for (const QString &L : Linhas) {
        const QRegularExpressionMatch M = Linha.match(L);
        if (!M.hasMatch())
            continue;
        TJanelaX J;
        J.Profundidade = static_cast<int>(M.captured(1).size());
        J.Id = M.captured(2);
        J.Nome = M.captured(3);
        J.Largura = M.captured(4).toInt();
        J.Altura = M.captured(5).toInt();
        J.X = M.captured(6).toInt();
        J.Y = M.captured(7).toInt();
        R << J;
    }
    return R;
}

// The windows nested in trayer's panel that are not the panel's own.
QList<TJanelaX> IconesNaBandeja(const QString &ADisplay)
{
    const QList<TJanelaX> Todas = Arvore(ADisplay);
    QList<TJanelaX> R;
    for (qsizetype I = 0; I < Todas.size(); ++I) {
        if (Todas[I].Nome != u"\"panel\""_s)
            continue;
        for (qsizetype K = I + 1; K < Todas.size() && Todas[K].Profundidade > Todas[I].Profundidade; ++K)
            if (Todas[K].Largura >= 8 && Todas[K].Altura >= 8)
                R << Todas[K];
    }
    return R;
}

} // namespace

class TstAppBandejaX11 : public QObject
{
    Q_OBJECT

private:
    QProcess FXvfb;
    QProcess FTrayer;
    QString FDisplay;

    bool IniciarTrayer()
    {
        QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
        Amb.insert(u"DISPLAY"_s, FDisplay);
        FTrayer.setProcessEnvironment(Amb);
        FTrayer.start(u"trayer"_s, {u"--edge"_s, u"top"_s, u"--align"_s, u"right"_s, u"--widthtype"_s, u"request"_s,
                                    u"--height"_s, u"32"_s, u"--transparent"_s, u"false"_s, u"--SetDockType"_s, u"true"_s});
        if (!FTrayer.waitForStarted(10000))
            return false;
        return QTest::qWaitFor([&] {
            const QList<TJanelaX> Todas = Arvore(FDisplay);
            return std::any_of(Todas.begin(), Todas.end(), [](const TJanelaX &J) { return J.Nome == u"\"panel\""_s; });
        }, 30000);
    }

    void Parar(QProcess &AProcesso)
    {
        if (AProcesso.state() == QProcess::NotRunning)
            return;
        AProcesso.terminate();
        if (!AProcesso.waitForFinished(10000)) {
            AProcesso.kill();
            AProcesso.waitForFinished(10000);
        }
    }

private slots:
    void initTestCase()
    {
        if (TProgramaTeste::Executavel().isEmpty())
            QSKIP("program not built in this configuration");
        for (const QString &Programa : {u"Xvfb"_s, u"trayer"_s, u"xwininfo"_s, u"xdotool"_s})
            if (QStandardPaths::findExecutable(Programa).isEmpty())
                QSKIP(qPrintable(u"missing %1"_s.arg(Programa)));

        // A display number nobody uses.
        int Numero = 90;
        while (Numero < 200 && (QFile::exists(u"/tmp/.X%1-lock"_s.arg(Numero)) ||
                                QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(Numero))))
            ++Numero;
        FDisplay = u":%1"_s.arg(Numero);
        FXvfb.start(u"Xvfb"_s, {FDisplay, u"-screen"_s, u"0"_s, u"1024x600x24"_s, u"-nolisten"_s, u"tcp"_s});
        QVERIFY(FXvfb.waitForStarted(10000));
        QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(u"/tmp/.X11-unix/X%1"_s.arg(Numero)) ||
                                              FXvfb.state() == QProcess::NotRunning; }, 30000) &&
                     FXvfb.state() == QProcess::Running,
                 qPrintable(QString::fromUtf8(FXvfb.readAllStandardError())));
    }

    void cleanupTestCase()
    {
        Parar(FTrayer);
        Parar(FXvfb);
    }

    void iconeNaBandejaEMenuAbre()
    {
        QVERIFY(IniciarTrayer());
        TProgramaTeste P;
        QVERIFY(P.Ok());
        P.Iniciar({}, {u"DISPLAY="_s + FDisplay, u"QT_QPA_PLATFORM=xcb"_s});

        // The icon is embedded in the tray host's panel. The panel grows and
        // moves (it is aligned right) once the icon is in: its place is
        // taken when two readings agree, and read again before each click.
        QList<TJanelaX> Icones;
        const auto IconeParado = [&] {
            const QList<TJanelaX> Antes = IconesNaBandeja(FDisplay);
            QTest::qWait(300);
            Icones = IconesNaBandeja(FDisplay);
            return !Icones.isEmpty() && !Antes.isEmpty() && Antes.first().X == Icones.first().X &&
                   Antes.first().Y == Icones.first().Y && Antes.first().Largura == Icones.first().Largura;
        };
        QVERIFY2(QTest::qWaitFor([&] { return IconeParado() || P.Processo().state() == QProcess::NotRunning; }, 30000) &&
                     !Icones.isEmpty(),
                 qPrintable(P.Erros()));

        // A right click opens the menu: a new visible window of the program,
        // taller than the icon. The pointer rests on the icon before the
        // click, as a user's does (the icon takes the click once it has
        // seen the pointer enter).
        const QString Antes = Ferramenta(FDisplay, u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"LumivoBackup"_s});
        QString MenuId;
        const auto MenuAberto = [&] {
            const QStringList Agora = Ferramenta(FDisplay, u"xdotool"_s,
                                                 {u"search"_s, u"--onlyvisible"_s, u"--class"_s, u"LumivoBackup"_s})
                                          .split(u'\n', Qt::SkipEmptyParts);
            for (const QString &Id : Agora)
                if (!Antes.contains(Id))
                    MenuId = Id;
            return !MenuId.isEmpty();
        };
        // On a loaded machine the program may see the click before the
        // pointer's entry: the pointer leaves and comes back for another
        // click, a few times, as a user would do.
        for (int Tentativa = 0; Tentativa < 4 && MenuId.isEmpty(); ++Tentativa) {
            // A panel still moving gets the click at its latest place.
            if (Tentativa > 0 && !QTest::qWaitFor(IconeParado, 10000))
                qWarning("the tray icon is still moving");
            const TJanelaX Icone = Icones.value(0);
            Ferramenta(FDisplay, u"xdotool"_s, {u"mousemove"_s, u"0"_s, u"0"_s, u"sleep"_s, u"0.3"_s, u"mousemove"_s,
                                                 QString::number(Icone.X + Icone.Largura / 2),
                                                 QString::number(Icone.Y + Icone.Altura / 2), u"sleep"_s, u"0.5"_s,
                                                 u"click"_s, u"3"_s});
            if (QTest::qWaitFor(MenuAberto, 8000))
                break;
        }
        QVERIFY2(!MenuId.isEmpty(), qPrintable(Ferramenta(FDisplay, u"xwininfo"_s, {u"-root"_s, u"-tree"_s})));
        const QString Info = Ferramenta(FDisplay, u"xwininfo"_s, {u"-id"_s, MenuId});
        static const QRegularExpression Altura(u"Height: (\\d+)"_s);
        QVERIFY2(Altura.match(Info).captured(1).toInt() > 100, qPrintable(Info));

        // For the reviewer: the tray with its menu open.
        if (!QStandardPaths::findExecutable(u"import"_s).isEmpty()) {
            const QString Foto = u"" LUMIVO_BINARY_DIR "/bandeja-menu.png"_s;
            QFile::remove(Foto);
            Ferramenta(FDisplay, u"import"_s, {u"-window"_s, u"root"_s, Foto});
            QVERIFY(QFile::exists(Foto));
        }

        // Escape closes the menu; the program ends normally with its icon
        // and without the missing-tray entry.
        Ferramenta(FDisplay, u"xdotool"_s, {u"key"_s, u"Escape"_s});
        QCOMPARE(P.Encerrar(), 0);
        QCOMPARE(P.Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE NIVEL = 'ERRO'"_s).toInt(), 0);
        QVERIFY(QTest::qWaitFor([&] { return IconesNaBandeja(FDisplay).isEmpty(); }, 15000));
    }

    // The system's end signal (log-off, shutdown) ends the program also
    // with its windows open, though closing a window only hides it.
    void fimDoSistemaComJanelaAberta()
    {
        if (FTrayer.state() != QProcess::Running)
            QVERIFY(IniciarTrayer());
        TProgramaTeste P;
        QVERIFY(P.Ok());
        P.Iniciar({u"/dashboard"_s}, {u"DISPLAY="_s + FDisplay, u"QT_QPA_PLATFORM=xcb"_s});
        QVERIFY2(QTest::qWaitFor([&] {
            return !Ferramenta(FDisplay, u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"Dashboard"_s})
                        .trimmed().isEmpty()
                && !IconesNaBandeja(FDisplay).isEmpty();
        }, 30000), qPrintable(P.Erros()));
        // The title as the window manager reads it: the product's name once.
        const QString Id = Ferramenta(FDisplay, u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--name"_s, u"Dashboard"_s})
                               .split(u'\n', Qt::SkipEmptyParts).value(0);
        QCOMPARE(Ferramenta(FDisplay, u"xdotool"_s, {u"getwindowname"_s, Id}).trimmed(), u"Lumivo Backup — Dashboard"_s);
        QCOMPARE(P.Encerrar(20000), 0);
        QCOMPARE(P.Linhas(u"SELECT MENSAGEM FROM TB_LOGS WHERE CATEGORIA = 'SISTEMA' AND NIVEL = 'INFO' ORDER BY ID"_s).last(),
                 u"Lumivo Backup encerrado."_s);
    }

    // A panel that starts after the program (or restarts): the program
    // goes on without an icon, and shows it once the tray host is there.
    void bandejaQueApareceDepois()
    {
        Parar(FTrayer);
        TProgramaTeste P;
        QVERIFY(P.Ok());
        P.Iniciar({}, {u"DISPLAY="_s + FDisplay, u"QT_QPA_PLATFORM=xcb"_s});
        // A later start of the same installation is answered only when the
        // first has finished its start-up (and found no tray).
        const QString Socket = TInstanciaUnica::CaminhoServidor(P.Pasta());
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(Socket); }, 30000));
        QProcess Segundo;
        QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
        Amb.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        Segundo.setProcessEnvironment(Amb);
        Segundo.start(P.Pasta() + u"/LumivoBackup"_s, {u"/minimized"_s});
        QVERIFY(Segundo.waitForFinished(60000));
        QCOMPARE(Segundo.exitCode(), 0);
        QVERIFY(IconesNaBandeja(FDisplay).isEmpty());

        QVERIFY(IniciarTrayer());
        // The check runs every 30 seconds.
        QVERIFY2(QTest::qWaitFor([&] { return !IconesNaBandeja(FDisplay).isEmpty(); }, 45000), qPrintable(P.Erros()));
        QCOMPARE(P.Encerrar(), 0);
        const QStringList Log = P.Linhas(u"SELECT NIVEL, CATEGORIA, MENSAGEM FROM TB_LOGS WHERE CATEGORIA = 'SISTEMA' ORDER BY ID"_s);
        QCOMPARE(Log, (QStringList{u"ERRO|SISTEMA|Não foi possível adicionar o ícone na bandeja do sistema."_s,
                                   u"INFO|SISTEMA|Lumivo Backup iniciado. Versão " LUMIVO_VERSAO ""_s,
                                   u"INFO|SISTEMA|Ícone da bandeja adicionado."_s,
                                   u"INFO|SISTEMA|Lumivo Backup encerrado."_s}));
    }
};

QTEST_GUILESS_MAIN(TstAppBandejaX11)
#include "tst_app_bandeja_x11.moc"
