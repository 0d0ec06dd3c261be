// Upload of an archive to a cloud slot through real rclone and its local
// remote: whatever stops the upload (a cancel, the time limit, a kill of the
// program), the slot keeps last week's good archive byte for byte, and no
// temporary object outlives the next upload.

#include "engine/destinos/EnvioRclone.h"
#include "util/ProcessoExterno.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Differs from the new archive in both length and content, so a slot that was overwritten even in
// part no longer compares equal.
const QByteArray KSlotAntigo = "arquivo bom da semana passada";

// A file that cannot be opened reads as empty. Both contents expected in the slot are non-empty,
// so a vanished slot fails the comparison.
QByteArray Ler(const QString &ACaminho)
{
    QFile F(ACaminho);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// The fixed seed gives the same bytes in every run. Four bytes are copied at a time and the last
// copy is cut to what remains: a size of 10 is filled as 4, 4 and 2.
QByteArray Aleatorio(qsizetype ATamanho)
{
    QByteArray B(ATamanho, Qt::Uninitialized);
    QRandomGenerator G(29);
    for (qsizetype I = 0; I < ATamanho; I += 4) {
        const quint32 V = G.generate();
        std::memcpy(B.data() + I, &V, size_t(std::min<qsizetype>(4, ATamanho - I)));
    }
    return B;
}

// Everything below the client's folder whose name marks an upload in progress.
QStringList Temporarios(const QString &APasta)
{
    // QDir::Hidden is needed because the names searched for start with a dot. The match is made on
    // the whole path, so objects inside such a folder are listed as well.
    QStringList Nomes;
    QDirIterator It(APasta, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (It.hasNext()) {
        const QString C = It.next();
        if (C.contains(u"/.lumivo-"_s))
            Nomes << QDir(APasta).relativeFilePath(C);
    }
    return Nomes;
}

TRegistroLog SemLog()
{
    return [](const QString &, const QString &, const QString &, const QString &) {};
}

} // namespace

class TstEnvioRclone : public QObject
{
    Q_OBJECT

public:
    // Q_ENUM needs the enum to be known to the meta-object system; the enum also serves as the
    // type of the data column.
    enum class TFim { Completo, Cancelado, TempoEsgotado, Morto };
    Q_ENUM(TFim)

private slots:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(u"rclone"_s).isEmpty(), "rclone is needed");
        // rclone takes a remote's settings from variables of this form, so "nuvemteste:" exists
        // without a configuration file. The next variable names a file that is not expected to
        // exist, which keeps the user's own remotes out of the test.
        qputenv("RCLONE_CONFIG_NUVEMTESTE_TYPE", "local");
        qputenv("RCLONE_CONFIG", QFile::encodeName(QDir::temp().filePath(u"rclone-inexistente.conf"_s)));
    }

    void pastaRemota_data()
    {
        QTest::addColumn<QString>("Remoto");
        QTest::addColumn<QString>("Pasta");
        // The parent ends before the last slash, except at the root, where the slash itself must
        // stay: "nuvem:" without it would mean a relative path. With no slash at all, the part up
        // to the colon remains.
        QTest::newRow("caminho absoluto") << u"nuvem:/a/Loja/Seg.zip"_s << u"nuvem:/a/Loja"_s;
        QTest::newRow("caminho relativo") << u"nuvem:Loja/Seg.zip"_s << u"nuvem:Loja"_s;
        QTest::newRow("na raiz") << u"nuvem:/Seg.zip"_s << u"nuvem:/"_s;
        QTest::newRow("sem pasta") << u"nuvem:Seg.zip"_s << u"nuvem:"_s;
    }
    void pastaRemota()
    {
        QFETCH(QString, Remoto);
        QFETCH(QString, Pasta);
        QCOMPARE(TEnvioRclone::PastaRemota(Remoto), Pasta);
    }

    void slotPreservado_data()
    {
        QTest::addColumn<TFim>("Fim");
        QTest::newRow("envio completo") << TFim::Completo;
        QTest::newRow("cancelado durante o envio") << TFim::Cancelado;
        QTest::newRow("tempo esgotado") << TFim::TempoEsgotado;
        QTest::newRow("programa morto (kill -9)") << TFim::Morto;
    }
    void slotPreservado()
    {
        QFETCH(TFim, Fim);
        QTemporaryDir Dir;
        const QString Cliente = Dir.filePath(u"nuvem/Loja01"_s);
        QVERIFY(QDir().mkpath(Cliente));
        const QString Slot = Cliente + u"/Seg.zip"_s;
        {
            QFile F(Slot);
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write(KSlotAntigo);
        }
        const QString Local = Dir.filePath(u"LumivoBackup_2026-12-14_22-00-00.zip"_s);
        const QByteArray Novo = Aleatorio(3 * 1024 * 1024);
        {
            QFile F(Local);
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write(Novo);
        }
        // The remote is of the local type, so the path after the colon is a real path and the slot
        // can be read straight from disk.
        const QString Remoto = u"nuvemteste:"_s + Slot;
        const QString Rclone = QStandardPaths::findExecutable(u"rclone"_s);
        // Slow enough to be caught in the middle: 3 MiB at 256 KiB/s.
        if (Fim != TFim::Completo)
            qputenv("RCLONE_BWLIMIT", "256k");

        TResultadoProcesso R;
        if (Fim == TFim::Morto) {
            QProcess Filho;
            // The copy includes the rclone variables set with qputenv, bandwidth limit included,
            // so the child uses the same remote at the same slow speed.
            QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
            // A newline separates the two paths; main splits the value at it and takes the upload
            // role.
            Amb.insert(u"LUMIVO_FILHO_ENVIO"_s, Local + u'\n' + Remoto);
            Filho.setProcessEnvironment(Amb);
            Filho.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(Filho.waitForStarted());
            // Waiting for the temporary object makes sure the kill lands while the upload is under
            // way.
            QTRY_VERIFY_WITH_TIMEOUT(!Temporarios(Cliente).isEmpty(), 30000);
            Filho.kill();
            QVERIFY(Filho.waitForFinished());
        } else {
            // The limit is in milliseconds. 3072 KiB at 256 KiB/s take about 12 seconds, so 1500
            // runs out in the middle, while 600000 is never reached in the other cases.
            const int Limite = Fim == TFim::TempoEsgotado ? 1500 : 600000;
            // Enviar blocks until rclone ends, so it runs in a thread and leaves this one free to
            // cancel. R is written there and may be read only after the join.
            std::thread Envio([&] { R = TEnvioRclone::Enviar(Rclone, Local, Remoto, Limite, SemLog()); });
            if (Fim == TFim::Cancelado) {
                QTRY_VERIFY_WITH_TIMEOUT(!Temporarios(Cliente).isEmpty(), 30000);
                TProcessoExterno::InterromperTodos();
            }
            Envio.join();
        }
        // Removed before the checks, because the repeated upload in the Morto case and the next
        // row should run at full speed.
        qunsetenv("RCLONE_BWLIMIT");

        switch (Fim) {
        case TFim::Completo:
            QVERIFY(R.Iniciou && R.CodigoSaida == 0 && !R.Interrompido && !R.TempoEsgotado);
            QCOMPARE(Ler(Slot), Novo);
            break;
        case TFim::Cancelado:
            QVERIFY(R.Interrompido);
            break;
        case TFim::TempoEsgotado:
            QVERIFY(R.TempoEsgotado);
            break;
        case TFim::Morto:
            // The killed upload leaves its temporary object; the next
            // upload to the folder removes it.
            QVERIFY(!Temporarios(Cliente).isEmpty());
            QCOMPARE(Ler(Slot), KSlotAntigo);
            // Same source and slot as the killed upload. It has to replace the slot and also clear
            // the leftover object, which the checks after the switch confirm.
            R = TEnvioRclone::Enviar(Rclone, Local, Remoto, 600000, SemLog());
            QCOMPARE(R.CodigoSaida, 0);
            QCOMPARE(Ler(Slot), Novo);
            break;
        }
        if (Fim == TFim::Cancelado || Fim == TFim::TempoEsgotado)
            QCOMPARE(Ler(Slot), KSlotAntigo);
        QCOMPARE(Temporarios(Cliente), QStringList());
        // The slot must be the only entry left in the client's folder, whatever name a leftover
        // might have.
        QCOMPARE(QDir(Cliente).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{u"Seg.zip"_s});
    }
};

// Written by hand instead of with a QTEST macro because this program also plays the child process.
int main(int argc, char *argv[])
{
    // Started by slotPreservado as the program that is killed mid-upload.
    const QStringList Filho = qEnvironmentVariable("LUMIVO_FILHO_ENVIO").split(u'\n');
    // An unset variable splits into one empty element, so a normal start goes on to the tests;
    // only a value with exactly two paths starts an upload.
    if (Filho.size() == 2) {
        TEnvioRclone::Enviar(QStandardPaths::findExecutable(u"rclone"_s), Filho.at(0), Filho.at(1), 600000, SemLog());
        return 0;
    }
    QCoreApplication App(argc, argv);
    TstEnvioRclone Teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Teste, argc, argv);
}
#include "tst_enviorclone.moc"
