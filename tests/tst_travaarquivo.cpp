#include "util/TravaArquivo.h"
#include "util/UsoBanco.h"

#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

// The locks that die with their process (the database claim, the single
// start, the database lock's journal, a restore's name): a lock file left
// without a holder's name by a process killed while creating it does not
// block every later start; a living holder keeps its lock.
class TTstTravaArquivo : public QObject
{
    Q_OBJECT

private:
    // A pid that no process has any more.
    static qint64 PidTerminado()
    {
        QProcess P;
        P.start(u"true"_s, {});
        P.waitForFinished(10000);
        return P.processId() > 0 ? P.processId() : 999999;
    }

    static void Gravar(const QString &ACaminho, const QByteArray &AConteudo, qint64 AIdadeS)
    {
        QFile F(ACaminho);
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write(AConteudo);
        QVERIFY(F.flush());
        QVERIFY(F.setFileTime(QDateTime::currentDateTime().addSecs(-AIdadeS), QFileDevice::FileModificationTime));
    }

private slots:
    void arquivoDeixado_data()
    {
        QTest::addColumn<QByteArray>("conteudo");
        QTest::addColumn<int>("idadeS");
        QTest::addColumn<bool>("tomada");
        QTest::newRow("vazio, antigo") << QByteArray() << 60 << true;
        QTest::newRow("cortado, antigo") << QByteArray("12") << 60 << true;
        QTest::newRow("ilegível, antigo") << QByteArray("\x01\x02 lixo\n") << 60 << true;
        // Just created and nobody holds it (a start right after a killed
        // one): taken once old enough for a living creator to have named itself.
        QTest::newRow("vazio, recente") << QByteArray() << 0 << true;
        QTest::newRow("processo terminado") << QByteArray::number(PidTerminado()) + "\nLumivoBackup\n"
                                                   + QSysInfo::machineHostName().toUtf8() + "\n"
                                            << 0 << true;
    }

    void arquivoDeixado()
    {
        QFETCH(QByteArray, conteudo);
        QFETCH(int, idadeS);
        QFETCH(bool, tomada);
        QTemporaryDir Dir;
        const QString Caminho = Dir.filePath(u"x.trava"_s);
        Gravar(Caminho, conteudo, idadeS);
        QLockFile Trava(Caminho);
        Trava.setStaleLockTime(0);
        QCOMPARE(TTravaArquivo::Tomar(Trava, 0), tomada);
        if (tomada) {
            qint64 Pid = 0;
            QString Maquina, Programa;
            QVERIFY(Trava.getLockInfo(&Pid, &Maquina, &Programa));
            QCOMPARE(Pid, QCoreApplication::applicationPid());
        }
    }

    // A holder that is alive keeps its lock, however old its file: one that
    // named itself, and a creator that holds the file's system lock but has
    // not written its name yet. Once it is gone the lock is taken.
    void donoVivoMantem_data()
    {
        QTest::addColumn<bool>("soTravaDoSistema");
        QTest::newRow("dono nomeado") << false;
        QTest::newRow("criador com a trava do sistema") << true;
    }

    void donoVivoMantem()
    {
        QFETCH(bool, soTravaDoSistema);
        if (soTravaDoSistema && QStandardPaths::findExecutable(u"flock"_s).isEmpty())
            QSKIP("flock(1) missing");
        QTemporaryDir Dir;
        const QString Caminho = Dir.filePath(u"x.trava"_s);
        QProcess Dono;
        if (soTravaDoSistema) {
            Gravar(Caminho, QByteArray(), 60);
            Dono.start(u"flock"_s, {u"--close"_s, Caminho, u"sleep"_s, u"30"_s});
            QVERIFY(Dono.waitForStarted());
            QVERIFY(QTest::qWaitFor([&] { return TTravaArquivo::SistemaMantem(Caminho); }, 10000));
        } else {
            Dono.start(u"sleep"_s, {u"30"_s});
            QVERIFY(Dono.waitForStarted());
            Gravar(Caminho, QByteArray::number(Dono.processId()) + "\nsleep\n" + QSysInfo::machineHostName().toUtf8() + "\n", 60);
        }
        QLockFile Trava(Caminho);
        Trava.setStaleLockTime(0);
        QVERIFY(!TTravaArquivo::Tomar(Trava, 0));
        QVERIFY(QFile::exists(Caminho));
        Dono.kill();
        Dono.waitForFinished();
        QVERIFY(TTravaArquivo::Tomar(Trava, 0));
    }

    // The database claim after a program killed while taking it: the next
    // start takes the database instead of being told it is in use.
    void usoDoBancoDepoisDeMorteNaPartida()
    {
        QTemporaryDir Dir;
        const QString Banco = Dir.filePath(u"LumivoBackup.fdb"_s);
        Gravar(Banco + u".em-uso"_s, QByteArray(), 60);
        {
            TUsoBanco Uso(Banco);
            QVERIFY2(Uso.Reservar(TUsoBanco::TModo::Janela), qPrintable(Uso.Erro()));
            TUsoBanco Outro(Banco);
            QVERIFY(!Outro.Reservar(TUsoBanco::TModo::Servico));
            QVERIFY2(Outro.Erro().contains(u"já está em uso"_s), qPrintable(Outro.Erro()));
        }
        TUsoBanco Depois(Banco);
        QVERIFY(Depois.Reservar(TUsoBanco::TModo::Servico));
    }
};

QTEST_GUILESS_MAIN(TTstTravaArquivo)
#include "tst_travaarquivo.moc"
