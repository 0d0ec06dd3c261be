// Consistent copy of the ERP database under the backup lock, the test
// restore of a dump and the "no good backup" alarm, against real Firebird
// files, nbackup, gbak, gfix, isql and a local SMTP server.
//
// Every process of this test (itself included) shares the database files
// through a private Firebird folder in SuperClassic mode, so that a writer,
// nbackup and this process can hold the same file at the same time, as an
// ERP server and the backup program do.

#include "engine/banco/CopiaCongelada.h"
#include "engine/banco/CopiaConsistente.h"
#include "engine/execucao/SvcBackup.h"
#include "engine/banco/TesteRestauracao.h"
#include "engine/zip/ZipWriter.h"
#include "notify/SvcEmail.h"
#include "scheduler/AlarmeBackup.h"
#include "store/DmBackup.h"
#include "support/BancoTeste.h"
#include "support/ServidorSmtp.h"
#include "util/Relogio.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

struct TEntrada {
    QString Nivel, Categoria, Mensagem, Detalhe;
};

QByteArray Hash(const QString &ACaminho)
{
    QFile F(ACaminho);
    if (!F.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash H(QCryptographicHash::Sha256);
    H.addData(&F);
    return H.result();
}

QString Programa(const QString &ANome)
{
    return QStandardPaths::findExecutable(ANome);
}

// MON$BACKUP_STATE of the database: 0 normal, 1 locked (stalled), 2 merge.
int EstadoBackup(const QString &ABanco)
{
    int Estado = -1;
    const QString Nome = u"estado-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSqlDatabase Db = QSqlDatabase::addDatabase(u"QIBASE"_s, Nome);
        Db.setDatabaseName(ABanco);
        Db.setUserName(u"SYSDBA"_s);
        if (Db.open()) {
            {
                QSqlQuery Q(Db);
                if (Q.exec(u"SELECT MON$BACKUP_STATE FROM MON$DATABASE"_s) && Q.next())
                    Estado = Q.value(0).toInt();
            }
            Db.close();
        }
    }
    QSqlDatabase::removeDatabase(Nome);
    return Estado;
}

// Runs an isql script on a database; returns the exit code (output in AOut).
int Isql(const QString &ABanco, const QByteArray &AScript, QByteArray *AOut = nullptr)
{
    QProcess P;
    P.setProcessChannelMode(QProcess::MergedChannels);
    P.start(Programa(u"isql-fb"_s), {u"-q"_s, ABanco});
    if (!P.waitForStarted())
        return -1;
    P.write(AScript);
    P.closeWriteChannel();
    P.waitForFinished(120000);
    if (AOut)
        *AOut = P.readAll();
    return P.exitStatus() == QProcess::NormalExit ? P.exitCode() : -1;
}

// The child side of a crash: takes the backup lock through the engine and
// dies by SIGKILL the moment it holds it, as a power loss would leave it.
int FilhoMorreComBloqueio()
{
    TBancoErp B;
    B.Banco = qEnvironmentVariable("LUMIVO_FILHO_BLOQUEIO");
    B.Usuario = u"SYSDBA"_s;
    B.Senha = u"masterkey"_s;
    const QString Alvo = QDir(qEnvironmentVariable("LUMIVO_FILHO_PASTA")).filePath(u"ERP.FDB"_s);
    TCopiaConsistente::Copiar(B, QStandardPaths::findExecutable(u"nbackup"_s), Alvo, nullptr,
                              [](const QString &, const QString &, const QString &AMensagem, const QString &) {
                                  if (AMensagem == QString::fromUtf8(TCopiaConsistente::KMsgBloqueado))
                                      ::kill(::getpid(), SIGKILL);
                              });
    return 3;   // never reached when the lock was taken
}

} // namespace

class TstConfiabilidade : public QObject
{
    Q_OBJECT

public:
    enum class TDestino { Pasta, PastaInexistente, EhPasta, Interrompido };
    Q_ENUM(TDestino)
    enum class TSemBloqueio { SemUsuario, SemNbackup, ServidorRecusa };
    Q_ENUM(TSemBloqueio)
    enum class TDump { Integro, Truncado, NaoEhDump };
    Q_ENUM(TDump)
    enum class TLiberacao { ProximaCopia, Inicio, InicioDoPrograma };
    Q_ENUM(TLiberacao)
    enum class TOutro { Persiste, LiberadoDuranteEspera };
    Q_ENUM(TOutro)

private:
    QTemporaryDir FFirebird;
    QTemporaryDir FDir;
    std::unique_ptr<TBancoTeste> FBanco;
    QString FNbackup, FGbak, FGfix;
    QList<TEntrada> FLog;

    TRegistroLog Registro()
    {
        return [this](const QString &N, const QString &C, const QString &M, const QString &D) {
            FLog << TEntrada{N, C, M, D};
        };
    }
    int Contar(const QString &ANivel, const QString &AMensagem) const
    {
        int N = 0;
        for (const TEntrada &E : FLog)
            N += E.Nivel == ANivel && E.Categoria == u"BACKUP"_s && E.Mensagem == AMensagem;
        return N;
    }

    // A real Firebird database standing for the ERP's, with some rows.
    QString CriarErp(const QString &ANome)
    {
        const QString Caminho = FDir.filePath(ANome);
        QString Erro;
        if (!TBancoTeste::CriarBanco(Caminho, &Erro))
            qFatal("%s", qPrintable(Erro));
        QByteArray Saida;
        const int Rc = Isql(Caminho,
                            "CREATE TABLE VENDAS (ID INTEGER, TEXTO VARCHAR(200));\n"
                            "COMMIT;\n"
                            "SET TERM ^;\n"
                            "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN\n"
                            "  WHILE (I < 5000) DO BEGIN\n"
                            "    INSERT INTO VENDAS VALUES (:I, 'venda ' || :I); I = I + 1; END\n"
                            "END^\n"
                            "SET TERM ;^\n"
                            "COMMIT;\n",
                            &Saida);
        if (Rc != 0)
            qFatal("isql: %s", Saida.constData());
        return Caminho;
    }

    // gfix -v -full finds nothing wrong in the database.
    void ConferirBancoSao(const QString &ABanco)
    {
        QProcess Gfix;
        Gfix.setProcessChannelMode(QProcess::MergedChannels);
        Gfix.start(FGfix, {u"-v"_s, u"-full"_s, ABanco});
        QVERIFY(Gfix.waitForFinished(120000));
        const QByteArray Relatorio = Gfix.readAll();
        QCOMPARE(Gfix.exitCode(), 0);
        QVERIFY2(Relatorio.trimmed().isEmpty(), Relatorio.constData());
    }

    static qint64 LinhasDeVendas(const QString &ABanco)
    {
        for (const auto &T : TTesteRestauracao::ContarLinhas(ABanco, u"SYSDBA"_s))
            if (T.first == u"VENDAS"_s)
                return T.second;
        return -1;
    }

    TBancoErp Erp(const QString &ACaminho)
    {
        TBancoErp B;
        B.Banco = ACaminho;
        B.Usuario = u"SYSDBA"_s;
        B.Senha = u"masterkey"_s;
        return B;
    }

    void ConfigurarAlarme(int ADias, const QDateTime &ACadastro, quint16 APortaSmtp)
    {
        FBanco->Executar(u"DELETE FROM TB_HISTORICO"_s);
        FBanco->Executar(u"DELETE FROM TB_LOGS"_s);
        FBanco->Executar(u"UPDATE TB_CONFIG SET ALERTA_DIAS_SEM_BACKUP = %1, DT_CADASTRO = '%2', "
                         "NOME_EMPRESA = 'Padaria Pão Quente', EMAIL_ATIVO = %3, EMAIL_SMTP = '127.0.0.1', "
                         "EMAIL_PORTA = %4, EMAIL_SSL = 'N', EMAIL_USUARIO = '', EMAIL_SENHA = '', "
                         "EMAIL_REMETENTE = 'backup@padaria.com', EMAIL_DESTINATARIO = 'dono@padaria.com' "
                         "WHERE ID = 1"_s
                             .arg(ADias)
                             .arg(ACadastro.toString(u"yyyy-MM-dd hh:mm:ss"_s))
                             .arg(APortaSmtp ? u"'S'"_s : u"'N'"_s)
                             .arg(APortaSmtp));
    }
    void Execucao(const QString &AStatus, const QDateTime &AInicio)
    {
        FBanco->Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, DT_FIM, TIPO_BACKUP, STATUS) "
                         "VALUES ('%1', '%1', 'AGENDADO', '%2')"_s
                             .arg(AInicio.toString(u"yyyy-MM-dd hh:mm:ss"_s), AStatus));
    }
    int AvisosAlarme()
    {
        return FBanco->Valor(u"SELECT COUNT(*) FROM TB_LOGS WHERE NIVEL = 'AVISO' AND CATEGORIA = 'AGENDADOR' "
                             "AND MENSAGEM STARTING WITH 'Nenhum backup bem-sucedido'"_s).toInt();
    }

private slots:
    void initTestCase()
    {
        // A private Firebird folder in SuperClassic mode, set before this
        // process loads the client library; children inherit it.
        QVERIFY(FFirebird.isValid() && FDir.isValid());
        const QString Fb = u"/usr/lib/x86_64-linux-gnu/firebird/3.0"_s;
        QDir().mkpath(FFirebird.filePath(u"intl"_s));
        QDir().mkpath(FFirebird.filePath(u"lock"_s));
        QVERIFY(QFile::copy(Fb + u"/firebird.msg"_s, FFirebird.filePath(u"firebird.msg"_s)));
        QVERIFY(QFile::copy(Fb + u"/plugins.conf"_s, FFirebird.filePath(u"plugins.conf"_s)));
        QVERIFY(QFile::copy(Fb + u"/intl/libfbintl.so"_s, FFirebird.filePath(u"intl/libfbintl.so"_s)));
        QVERIFY(QFile::copy(Fb + u"/intl/fbintl.conf"_s, FFirebird.filePath(u"intl/fbintl.conf"_s)));
        QVERIFY(QFile::link(Fb + u"/plugins"_s, FFirebird.filePath(u"plugins"_s)));
        QFile Conf(FFirebird.filePath(u"firebird.conf"_s));
        QVERIFY(Conf.open(QIODevice::WriteOnly));
        Conf.write("ServerMode = SuperClassic\n");
        Conf.close();
        qputenv("FIREBIRD", QFile::encodeName(FFirebird.path()));
        qputenv("FIREBIRD_LOCK", QFile::encodeName(FFirebird.filePath(u"lock"_s)));
        qputenv("ISC_USER", "SYSDBA");

        FNbackup = Programa(u"nbackup"_s);
        FGbak = Programa(u"gbak"_s);
        FGfix = Programa(u"gfix"_s);
        QVERIFY2(!FNbackup.isEmpty() && !FGbak.isEmpty() && !FGfix.isEmpty() && !Programa(u"isql-fb"_s).isEmpty(),
                 "nbackup, gbak, gfix and isql-fb are needed (firebird3.0-utils)");
        FBanco = std::make_unique<TBancoTeste>();
        QVERIFY2(FBanco->Ok(), qPrintable(FBanco->Erro()));
    }

    void cleanupTestCase()
    {
        TRelogio::DefinirFonte({});
        FBanco.reset();
    }

    void init() { FLog.clear(); }

    // nbackup -N runs on every path once the lock was taken: after a good
    // copy, after a copy that failed and after an interrupted one. The
    // database must be back in normal state, without a delta file.
    void bloqueioSempreLiberado_data()
    {
        QTest::addColumn<TDestino>("Destino");
        QTest::newRow("cópia completa") << TDestino::Pasta;
        QTest::newRow("pasta de destino inexistente") << TDestino::PastaInexistente;
        QTest::newRow("destino é uma pasta") << TDestino::EhPasta;
        QTest::newRow("interrompida durante a cópia") << TDestino::Interrompido;
    }
    void bloqueioSempreLiberado()
    {
        QFETCH(TDestino, Destino);
        const QString Banco = CriarErp(u"erp-%1.fdb"_s.arg(int(Destino)));
        QTemporaryDir Trabalho;
        QString Alvo = Trabalho.filePath(u"ERP.FDB"_s);
        if (Destino == TDestino::PastaInexistente)
            Alvo = Trabalho.filePath(u"nao-existe/ERP.FDB"_s);
        if (Destino == TDestino::EhPasta)
            QVERIFY(QDir().mkpath(Alvo));

        std::atomic<bool> Parar{false};
        int EstadoDuranteCopia = -1;
        const TRegistroLog Log = [&](const QString &N, const QString &C, const QString &M, const QString &D) {
            FLog << TEntrada{N, C, M, D};
            if (M == QString::fromUtf8(TCopiaConsistente::KMsgBloqueado)) {
                EstadoDuranteCopia = EstadoBackup(Banco);
                if (Destino == TDestino::Interrompido)
                    Parar = true;
            }
        };
        const TResultadoCopiaBanco R = TCopiaConsistente::Copiar(Erp(Banco), FNbackup, Alvo, &Parar, Log);

        // No lock is taken for a copy that has no folder to go to.
        const bool Bloqueia = Destino != TDestino::PastaInexistente;
        QCOMPARE(EstadoDuranteCopia, Bloqueia ? 1 : -1);   // the copy really was taken under the lock
        QCOMPARE(Contar(u"INFO"_s, QString::fromUtf8(TCopiaConsistente::KMsgLiberado)), Bloqueia ? 1 : 0);
        QVERIFY(R.Liberado);
        QCOMPARE(EstadoBackup(Banco), 0);
        QVERIFY(!QFile::exists(Banco + u".delta"_s));
        QCOMPARE(R.Copiado, Destino == TDestino::Pasta);
        QCOMPARE(R.Interrompido, Destino == TDestino::Interrompido);
        if (Destino == TDestino::Pasta) {
            QVERIFY(R.Bloqueado);
            QVERIFY(R.Erro.isEmpty());
            // The fixed-up copy opens as a normal database with the rows.
            QCOMPARE(EstadoBackup(Alvo), 0);
            const auto Linhas = TTesteRestauracao::ContarLinhas(Alvo, u"SYSDBA"_s);
            QVERIFY(Linhas.contains(qMakePair(u"VENDAS"_s, qint64(5000))));
        } else {
            QVERIFY(!R.Erro.isEmpty());
            if (Destino != TDestino::EhPasta)
                QVERIFY(!QFile::exists(Alvo));   // nothing half-copied is left
        }
    }

    // Without a usable lock the copy is still made, plainly, and said so.
    void semBloqueioCopiaSimples_data()
    {
        QTest::addColumn<TSemBloqueio>("Caso");
        QTest::newRow("sem usuário") << TSemBloqueio::SemUsuario;
        QTest::newRow("nbackup ausente") << TSemBloqueio::SemNbackup;
        QTest::newRow("servidor recusa") << TSemBloqueio::ServidorRecusa;
    }
    void semBloqueioCopiaSimples()
    {
        QFETCH(TSemBloqueio, Caso);
        const QString Banco = CriarErp(u"erp-simples-%1.fdb"_s.arg(int(Caso)));
        QTemporaryDir Trabalho;
        const QString Alvo = Trabalho.filePath(u"ERP.FDB"_s);
        TBancoErp B = Erp(Banco);
        QString Nbackup = FNbackup;
        if (Caso == TSemBloqueio::SemUsuario)
            B.Usuario.clear();
        if (Caso == TSemBloqueio::SemNbackup)
            Nbackup = Trabalho.filePath(u"bin/nbackup"_s);
        if (Caso == TSemBloqueio::ServidorRecusa) {
            B.Host = u"127.0.0.1"_s;
            B.Porta = TServidorSmtp::PortaFechada();
        }
        const TResultadoCopiaBanco R = TCopiaConsistente::Copiar(B, Nbackup, Alvo, nullptr, Registro());

        QVERIFY2(R.Copiado, qPrintable(R.Erro));
        QVERIFY(!R.Bloqueado);
        QCOMPARE(Contar(u"AVISO"_s, QString::fromUtf8(TCopiaConsistente::KMsgSemBloqueio)), 1);
        QCOMPARE(Contar(u"INFO"_s, QString::fromUtf8(TCopiaConsistente::KMsgBloqueado)), 0);
        QCOMPARE(Hash(Alvo), Hash(Banco));
        QCOMPARE(EstadoBackup(Banco), 0);
    }

    // The database itself as the target (another spelling of its path):
    // nothing is locked, copied or fixed up, and the file stays as it was.
    void destinoEhOProprioBanco()
    {
        const QString Banco = CriarErp(u"erp-proprio.fdb"_s);
        const QByteArray Antes = Hash(Banco);
        const QString MesmoPorOutroCaminho = FDir.path() + u"/./erp-proprio.fdb"_s;
        const TResultadoCopiaBanco R =
            TCopiaConsistente::Copiar(Erp(Banco), FNbackup, MesmoPorOutroCaminho, nullptr, Registro());
        QVERIFY(!R.Copiado);
        QVERIFY(R.MesmoArquivo);
        QVERIFY(FLog.isEmpty());
        QCOMPARE(Hash(Banco), Antes);
        QCOMPARE(EstadoBackup(Banco), 0);
    }

    // The ERP's situation: another connection keeps writing (one row per
    // transaction) while the copy is taken. The copy must be a sound
    // database (gfix -v -full finds nothing) holding what was committed.
    void copiaDuranteEscrita()
    {
        const QString Banco = CriarErp(u"erp-escrita.fdb"_s);
        // Without forced writes the writer commits thousands of rows a
        // second, so it is surely writing while the file is copied.
        QCOMPARE(QProcess::execute(FGfix, {u"-write"_s, u"async"_s, Banco}), 0);
        // The script is read from a file: a pipe would hold only a moment's
        // worth of statements while this thread is busy copying.
        const QString Script = FDir.filePath(u"escritor.sql"_s);
        {
            QFile F(Script);
            QVERIFY(F.open(QIODevice::WriteOnly));
            for (int I = 0; I < 300; ++I)
                F.write("INSERT INTO VENDAS VALUES (" + QByteArray::number(100000 + I) + ", 'antes'); COMMIT;\n");
            F.write("SELECT 'MARCA' || 'PRONTO' FROM RDB$DATABASE;\n");
            for (int I = 0; I < 300000; ++I)
                F.write("INSERT INTO VENDAS VALUES (" + QByteArray::number(200000 + I) + ", 'durante'); COMMIT;\n");
        }
        QProcess Escritor;
        Escritor.setProcessChannelMode(QProcess::MergedChannels);
        Escritor.start(Programa(u"isql-fb"_s), {u"-q"_s, u"-i"_s, Script, Banco});
        QVERIFY(Escritor.waitForStarted());
        // Wait until the writer has committed the first rows and goes on writing.
        QByteArray Saida;
        while (!Saida.contains("MARCAPRONTO") && Escritor.waitForReadyRead(60000))
            Saida += Escritor.readAll();
        QVERIFY2(Saida.contains("MARCAPRONTO"), Saida.constData());

        QTemporaryDir Trabalho;
        const QString Alvo = Trabalho.filePath(u"ERP.FDB"_s);
        const TResultadoCopiaBanco R = TCopiaConsistente::Copiar(Erp(Banco), FNbackup, Alvo, nullptr, Registro());
        const bool EscritorAindaAtivo = Escritor.state() == QProcess::Running;
        Escritor.kill();
        QVERIFY(Escritor.waitForFinished(60000));
        Saida += Escritor.readAll();
        QVERIFY2(!Saida.contains("Statement failed"), Saida.constData());
        QVERIFY2(R.Copiado && R.Bloqueado, qPrintable(R.Erro));
        QVERIFY(EscritorAindaAtivo);

        ConferirBancoSao(Alvo);
        if (QTest::currentTestFailed())
            return;

        const qint64 Vendas = LinhasDeVendas(Alvo);
        QVERIFY2(Vendas >= 5300, qPrintable(QString::number(Vendas)));
        QCOMPARE(EstadoBackup(Banco), 0);
        // The writer went on after the copy's moment: the copy holds less.
        const qint64 VendasNoErp = LinhasDeVendas(Banco);
        QVERIFY2(Vendas < VendasNoErp, qPrintable(u"%1 %2"_s.arg(Vendas).arg(VendasNoErp)));
    }

    // The working copy frozen for the dump: gbak runs on it while its file,
    // past the first bytes, stays exactly as it was; the fix-up afterwards
    // leaves a sound database in normal state and no delta. A database that
    // names its own delta file is never frozen (its backup mode would write
    // there).
    void copiaCongeladaDuranteODump_data()
    {
        QTest::addColumn<bool>("deltaProprio");
        QTest::newRow("banco comum") << false;
        QTest::newRow("banco com arquivo de diferenças próprio") << true;
    }
    void copiaCongeladaDuranteODump()
    {
        QFETCH(bool, deltaProprio);
        const QString Banco = CriarErp(u"erp-congelar-%1.fdb"_s.arg(deltaProprio));
        const QString DeltaProprio = FDir.filePath(u"delta-do-erp-%1"_s.arg(deltaProprio));
        if (deltaProprio)
            QCOMPARE(Isql(Banco, "ALTER DATABASE ADD DIFFERENCE FILE '" + DeltaProprio.toUtf8() + "'; COMMIT;\n"), 0);
        QTemporaryDir Trabalho;
        const QString Alvo = Trabalho.filePath(u"ERP Produção.FDB"_s);
        const TResultadoCopiaBanco R = TCopiaConsistente::Copiar(Erp(Banco), FNbackup, Alvo, nullptr, Registro());
        QVERIFY2(R.Copiado && R.Bloqueado, qPrintable(R.Erro));
        // What a killed run left under the delta's name is not taken for it.
        {
            QFile Sobra(TCopiaCongelada::Delta(Alvo));
            QVERIFY(Sobra.open(QIODevice::WriteOnly));
            Sobra.write("sobra");
        }
        const auto Resto = [&Alvo] {
            QFile F(Alvo);
            if (!F.open(QIODevice::ReadOnly) || !F.seek(TCopiaCongelada::KInicioVariavel))
                return QByteArray();
            QCryptographicHash H(QCryptographicHash::Sha256);
            H.addData(&F);
            return H.result();
        };

        QString Motivo;
        const TCopiaCongelada::TEstado Estado = TCopiaCongelada::Congelar(Alvo, Erp(Alvo), Motivo);
        if (deltaProprio) {
            QCOMPARE(Estado, TCopiaCongelada::TEstado::Normal);
            QVERIFY(!Motivo.isEmpty());
            QCOMPARE(EstadoBackup(Alvo), 0);
            QVERIFY(!QFileInfo::exists(DeltaProprio));
            QVERIFY(!QFileInfo::exists(TCopiaCongelada::Delta(Alvo)));
            return;
        }
        QCOMPARE(Estado, TCopiaCongelada::TEstado::Congelada);
        QVERIFY2(Motivo.isEmpty(), qPrintable(Motivo));
        QVERIFY(QFileInfo(TCopiaCongelada::Delta(Alvo)).size() > 5);
        const QByteArray Antes = Resto();
        QVERIFY(!Antes.isEmpty());

        QProcess Gbak;
        Gbak.setStandardOutputFile(QProcess::nullDevice());
        Gbak.start(FGbak, {u"-b"_s, u"-t"_s, u"-g"_s, Alvo, u"stdout"_s});
        QVERIFY(Gbak.waitForFinished(120000));
        QCOMPARE(Gbak.exitCode(), 0);
        QCOMPARE(Resto(), Antes);

        QString Erro;
        QVERIFY2(TCopiaCongelada::Descongelar(FNbackup, Alvo, Erp(Alvo), Erro), qPrintable(Erro));
        QVERIFY(!QFileInfo::exists(TCopiaCongelada::Delta(Alvo)));
        QCOMPARE(Resto(), Antes);
        QCOMPARE(EstadoBackup(Alvo), 0);
        ConferirBancoSao(Alvo);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(LinhasDeVendas(Alvo), qint64(5000));
    }

    // A process killed while it holds the backup lock: the database stays
    // stalled (MON$BACKUP_STATE 1) until the journal of the lock is read,
    // by the next copy or at start-up, and the lock released.
    void bloqueioAbandonadoLiberado_data()
    {
        QTest::addColumn<TLiberacao>("Liberacao");
        QTest::newRow("pela próxima cópia") << TLiberacao::ProximaCopia;
        QTest::newRow("na inicialização") << TLiberacao::Inicio;
        QTest::newRow("na inicialização do programa, pelas configurações") << TLiberacao::InicioDoPrograma;
    }
    void bloqueioAbandonadoLiberado()
    {
        QFETCH(TLiberacao, Liberacao);
        const QString Banco = CriarErp(u"erp-abandonado-%1.fdb"_s.arg(int(Liberacao)));
        QTemporaryDir Trabalho;
        QProcess Filho;
        QProcessEnvironment Amb = QProcessEnvironment::systemEnvironment();
        Amb.insert(u"LUMIVO_FILHO_BLOQUEIO"_s, Banco);
        Amb.insert(u"LUMIVO_FILHO_PASTA"_s, Trabalho.path());
        Filho.setProcessEnvironment(Amb);
        Filho.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(Filho.waitForFinished(120000));
        QCOMPARE(Filho.exitStatus(), QProcess::CrashExit);
        QCOMPARE(EstadoBackup(Banco), 1);
        QVERIFY(QFile::exists(TCopiaConsistente::DiarioBloqueio(Trabalho.path())));

        const QString Nome = QString::fromUtf8(TCopiaConsistente::KMsgAbandonadoLiberado) + Banco;
        if (Liberacao == TLiberacao::ProximaCopia) {
            const QString Alvo = Trabalho.filePath(u"ERP.FDB"_s);
            const TResultadoCopiaBanco R = TCopiaConsistente::Copiar(Erp(Banco), FNbackup, Alvo, nullptr, Registro());
            QVERIFY2(R.Copiado && R.Bloqueado, qPrintable(R.Erro));
            QCOMPARE(EstadoBackup(Alvo), 0);
        } else if (Liberacao == TLiberacao::Inicio) {
            TCopiaConsistente::LiberarBloqueioAbandonado(Trabalho.path(), Erp(Banco), FNbackup, Registro());
        } else {
            // The program's start-up, from its settings: the working folder
            // holds the journal, nbackup sits beside gbak.
            FBanco->Executar(u"DELETE FROM TB_LOGS"_s);
            FBanco->Executar(u"UPDATE TB_CONFIG SET PASTA_TEMP = '%1', GBAK_PATH = '%2', GBAK_BANCO_PATH = '%3', "
                             "GBAK_USUARIO = 'SYSDBA', GBAK_SENHA = '' WHERE ID = 1"_s
                                 .arg(Trabalho.path(), FGbak, Banco));
            TSvcBackup Motor;
            Motor.LimparSobrasAoIniciar();
            const QString Registrado =
                FBanco->Valor(u"SELECT NIVEL || '|' || MENSAGEM FROM TB_LOGS WHERE CATEGORIA = 'BACKUP'"_s).toString();
            QCOMPARE(Registrado, u"AVISO|"_s + Nome);
            FLog << TEntrada{u"AVISO"_s, u"BACKUP"_s, Nome, QString()};
        }
        QCOMPARE(Contar(u"AVISO"_s, Nome), 1);
        QCOMPARE(EstadoBackup(Banco), 0);
        QVERIFY(!QFile::exists(Banco + u".delta"_s));
        QVERIFY(!QFile::exists(TCopiaConsistente::DiarioBloqueio(Trabalho.path())));
        // Released once: a second look finds nothing to do.
        TCopiaConsistente::LiberarBloqueioAbandonado(Trabalho.path(), Erp(Banco), FNbackup, Registro());
        QCOMPARE(Contar(u"AVISO"_s, Nome), 1);
    }

    // Backup mode taken by someone else is never ended by us and never
    // copied plainly: it is waited for, and reported when it stays.
    void bloqueioDeOutroProcesso_data()
    {
        QTest::addColumn<TOutro>("Caso");
        QTest::newRow("continua bloqueado") << TOutro::Persiste;
        QTest::newRow("liberado durante a espera") << TOutro::LiberadoDuranteEspera;
    }
    void bloqueioDeOutroProcesso()
    {
        QFETCH(TOutro, Caso);
        const QString Banco = CriarErp(u"erp-outro-%1.fdb"_s.arg(int(Caso)));
        QCOMPARE(QProcess::execute(FNbackup, {u"-L"_s, Banco}), 0);
        QTemporaryDir Trabalho;
        const QString Alvo = Trabalho.filePath(u"ERP.FDB"_s);
        TBancoErp B = Erp(Banco);
        B.EsperaOutroBloqueioMs = Caso == TOutro::Persiste ? 1500 : 120000;
        std::thread Liberador;
        if (Caso == TOutro::LiberadoDuranteEspera)
            Liberador = std::thread([this, Banco] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1200));
                QProcess::execute(FNbackup, {u"-N"_s, Banco});
            });
        const TResultadoCopiaBanco R = TCopiaConsistente::Copiar(B, FNbackup, Alvo, nullptr, Registro());
        if (Liberador.joinable())
            Liberador.join();
        QCOMPARE(Contar(u"AVISO"_s, QString::fromUtf8(TCopiaConsistente::KMsgAguardando)), 1);
        QCOMPARE(Contar(u"AVISO"_s, QString::fromUtf8(TCopiaConsistente::KMsgSemBloqueio)), 0);
        if (Caso == TOutro::Persiste) {
            QVERIFY(!R.Copiado);
            QVERIFY(R.OutroProcesso);
            QCOMPARE(Contar(u"ERRO"_s, QString::fromUtf8(TCopiaConsistente::KMsgOutroProcesso) + u'.'), 1);
            QVERIFY(!QFile::exists(Alvo));
            QCOMPARE(EstadoBackup(Banco), 1);   // someone else's lock is theirs to end
            QCOMPARE(QProcess::execute(FNbackup, {u"-N"_s, Banco}), 0);
        } else {
            QVERIFY2(R.Copiado && R.Bloqueado, qPrintable(R.Erro));
            QCOMPARE(EstadoBackup(Alvo), 0);
        }
        QCOMPARE(EstadoBackup(Banco), 0);
    }

    // Two installations backing up the same database at the same moment:
    // the second finds the first's lock, waits for it and takes its own, so
    // both copies are fixed up and open with every row.
    void duasInstalacoesAoMesmoTempo()
    {
        const QString Banco = CriarErp(u"erp-duas.fdb"_s);
        QTemporaryDir Primeira, Segunda;
        std::mutex M;
        std::condition_variable Cv;
        bool SegundaEsperando = false;
        TResultadoCopiaBanco RSegunda;
        QList<TEntrada> LogSegunda;
        std::thread Outra;
        const TRegistroLog LogPrimeira = [&](const QString &N, const QString &C, const QString &Msg, const QString &D) {
            FLog << TEntrada{N, C, Msg, D};
            if (Msg != QString::fromUtf8(TCopiaConsistente::KMsgBloqueado) || Outra.joinable())
                return;
            // The first holds the lock: the second starts now.
            Outra = std::thread([&] {
                RSegunda = TCopiaConsistente::Copiar(
                    Erp(Banco), FNbackup, Segunda.filePath(u"ERP.FDB"_s), nullptr,
                    [&](const QString &N2, const QString &C2, const QString &M2, const QString &D2) {
                        std::lock_guard<std::mutex> L(M);
                        LogSegunda << TEntrada{N2, C2, M2, D2};
                        if (M2 == QString::fromUtf8(TCopiaConsistente::KMsgAguardando)) {
                            SegundaEsperando = true;
                            Cv.notify_all();
                        }
                    });
                std::lock_guard<std::mutex> L(M);
                SegundaEsperando = true;
                Cv.notify_all();
            });
            std::unique_lock<std::mutex> L(M);
            Cv.wait_for(L, std::chrono::seconds(60), [&] { return SegundaEsperando; });
        };
        const TResultadoCopiaBanco RPrimeira =
            TCopiaConsistente::Copiar(Erp(Banco), FNbackup, Primeira.filePath(u"ERP.FDB"_s), nullptr, LogPrimeira);
        QVERIFY(Outra.joinable());
        Outra.join();
        QVERIFY2(RPrimeira.Copiado && RPrimeira.Bloqueado, qPrintable(RPrimeira.Erro));
        QVERIFY2(RSegunda.Copiado && RSegunda.Bloqueado, qPrintable(RSegunda.Erro));
        bool Esperou = false;
        for (const TEntrada &E : std::as_const(LogSegunda))
            Esperou = Esperou || E.Mensagem == QString::fromUtf8(TCopiaConsistente::KMsgAguardando);
        QVERIFY(Esperou);
        for (const QString &Alvo : {Primeira.filePath(u"ERP.FDB"_s), Segunda.filePath(u"ERP.FDB"_s)}) {
            QCOMPARE(EstadoBackup(Alvo), 0);
            const auto Linhas = TTesteRestauracao::ContarLinhas(Alvo, u"SYSDBA"_s);
            QVERIFY(Linhas.contains(qMakePair(u"VENDAS"_s, qint64(5000))));
        }
        QCOMPARE(EstadoBackup(Banco), 0);
    }

    // A dump is proven only by restoring it; the temporary database goes
    // away on every path and a failure explains itself.
    void restauracaoDeTeste_data()
    {
        // zip: the dump read from a dump archive ("" the file itself;
        // otherwise the archive's password, "-" for none).
        QTest::addColumn<TDump>("Dump");
        QTest::addColumn<QString>("zip");
        for (const QString &Zip : {QString(), u"-"_s, u"senha ção"_s}) {
            const QString Sufixo = Zip.isEmpty() ? QString() : Zip == u"-"_s ? u", no zip"_s : u", no zip cifrado"_s;
            QTest::newRow(qPrintable(u"dump íntegro"_s + Sufixo)) << TDump::Integro << Zip;
            QTest::newRow(qPrintable(u"dump truncado"_s + Sufixo)) << TDump::Truncado << Zip;
            QTest::newRow(qPrintable(u"arquivo que não é dump"_s + Sufixo)) << TDump::NaoEhDump << Zip;
        }
    }
    void restauracaoDeTeste()
    {
        QFETCH(TDump, Dump);
        QFETCH(QString, zip);
        static QString Fbk;
        if (Fbk.isEmpty()) {
            const QString Banco = CriarErp(u"erp-dump.fdb"_s);
            Fbk = FDir.filePath(u"erp-dump.fbk"_s);
            QProcess G;
            G.start(FGbak, {u"-b"_s, u"-g"_s, Banco, Fbk});
            QVERIFY(G.waitForFinished(120000));
            QCOMPARE(G.exitCode(), 0);
        }
        QTemporaryDir Trabalho;
        const QString Teste = Trabalho.filePath(u"LumivoGBak.fbk"_s);
        QFile Origem(Fbk);
        QVERIFY(Origem.open(QIODevice::ReadOnly));
        QByteArray Conteudo = Origem.readAll();
        if (Dump == TDump::Truncado)
            Conteudo.truncate(Conteudo.size() / 2);
        if (Dump == TDump::NaoEhDump)
            Conteudo = QByteArray(200000, 'x');
        QFile Saida(Teste);
        QVERIFY(Saida.open(QIODevice::WriteOnly));
        Saida.write(Conteudo);
        Saida.close();

        QStringList Ficam{u"LumivoGBak.fbk"_s};
        TResultadoTesteRestauracao R;
        if (zip.isEmpty()) {
            R = TTesteRestauracao::Testar(FGbak, Teste, Trabalho.path(), u"SYSDBA"_s, u"masterkey"_s, 600000);
        } else {
            // Packed as a run packs gbak's output: a stream of unknown size.
            const QString Zip = Trabalho.filePath(u"LumivoGBak.zip"_s);
            const QString Senha = zip == u"-"_s ? QString() : zip;
            QFile Fluxo(Teste);
            QVERIFY(Fluxo.open(QIODevice::ReadOnly));
            TZipWriter W;
            W.DefinirSenha(Senha);
            W.Criar(Zip);
            W.AdicionarFluxo(Fluxo, u"LumivoGBak.fbk"_s, QDateTime::currentDateTime());
            W.Fechar();
            R = TTesteRestauracao::TestarZip(FGbak, Zip, Senha, Trabalho.path(), u"SYSDBA"_s, u"masterkey"_s, 600000);
            Ficam << u"LumivoGBak.zip"_s;
        }

        QCOMPARE(R.Ok, Dump == TDump::Integro);
        if (R.Ok) {
            QVERIFY(R.Linhas.contains(qMakePair(u"VENDAS"_s, qint64(5000))));
            QVERIFY(R.Linhas.contains(qMakePair(u"TB_CONFIG"_s, qint64(1))));
        } else {
            QVERIFY(!R.Erro.isEmpty());
            QVERIFY2(!R.Detalhe.isEmpty() || Dump == TDump::NaoEhDump, qPrintable(R.Erro));
        }
        // Only the dump (and its archive) is left in the working folder.
        QCOMPARE(QDir(Trabalho.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), Ficam);
    }

    // Older databases get the new columns once, with their defaults; the
    // restore result is stored per run.
    void colunasNovasEMigracao()
    {
        const QString Caminho = FDir.filePath(u"antigo.fdb"_s);
        QVERIFY(TBancoTeste::CriarBanco(Caminho));
        QCOMPARE(Isql(Caminho, "ALTER TABLE TB_CONFIG DROP TESTAR_RESTAURACAO;\n"
                               "ALTER TABLE TB_CONFIG DROP ALERTA_DIAS_SEM_BACKUP;\n"
                               "ALTER TABLE TB_CONFIG DROP CRIPTOGRAFAR_BACKUP;\n"
                               "ALTER TABLE TB_CONFIG DROP SENHA_BACKUP;\n"
                               "ALTER TABLE TB_HISTORICO DROP CRIPTOGRAFADO;\n"
                               "ALTER TABLE TB_HISTORICO DROP RESTAURACAO_TESTADA;\nCOMMIT;\n"),
                 0);
        for (int Vez = 0; Vez < 2; ++Vez) {
            TDmBackup Dm;
            QVERIFY(Dm.ConectarBanco(Caminho));
            const TRowSet Cfg = Dm.LerConfig();
            QCOMPARE(Cfg.AsString(u"TESTAR_RESTAURACAO"_s), u"N"_s);
            QCOMPARE(Cfg.AsInteger(u"ALERTA_DIAS_SEM_BACKUP"_s), 3);
            QCOMPARE(Cfg.AsString(u"CRIPTOGRAFAR_BACKUP"_s), u"N"_s);
            QCOMPARE(Cfg.AsString(u"SENHA_BACKUP"_s), QString());
            const int Id = Dm.IniciarBackup(u"MANUAL"_s, u"USUARIO"_s);
            Dm.MarcarRestauracaoTestada(Id, Vez == 0 ? u"F"_s : u"S"_s);
            QVERIFY_THROWS_EXCEPTION(std::exception, Dm.MarcarRestauracaoTestada(Id, u"X"_s));
            TRowSet H = Dm.LerHistorico(1);
            QVERIFY(!H.Eof());
            QCOMPARE(H.AsString(u"RESTAURACAO_TESTADA"_s), Vez == 0 ? u"F"_s : u"S"_s);
            // Older runs count as plain; a run marked keeps its mark.
            QCOMPARE(H.AsString(u"CRIPTOGRAFADO"_s), u"N"_s);
            Dm.MarcarCriptografado(Id);
            QCOMPARE(Dm.LerHistorico(1).AsString(u"CRIPTOGRAFADO"_s), u"S"_s);
            Dm.DesconectarBanco();
        }
    }

    // When the alarm is on, by the real history and settings.
    void alarmeRegra_data()
    {
        QTest::addColumn<int>("Dias");
        QTest::addColumn<QString>("Historico");   // "STATUS@yyyy-MM-dd hh:mm" separated by ";"
        QTest::addColumn<QDateTime>("Agora");
        QTest::addColumn<bool>("Ativo");
        const QDateTime D5 = QDateTime(QDate(2026, 3, 5), QTime(12, 0));
        QTest::newRow("instalação nova, sem execuções") << 3 << QString() << QDateTime(QDate(2026, 3, 3), QTime(9, 0)) << false;
        QTest::newRow("sem execuções, configurado há mais de N dias") << 3 << QString() << D5 << true;
        QTest::newRow("sucesso recente") << 3 << u"SUCESSO@2026-03-04 22:00"_s << D5 << false;
        QTest::newRow("só falhas e parciais recentes") << 3
            << u"SUCESSO@2026-03-01 08:00;FALHA@2026-03-04 22:00;PARCIAL@2026-03-05 08:00"_s << D5 << true;
        QTest::newRow("último sucesso há exatamente N dias") << 3 << u"SUCESSO@2026-03-02 12:00"_s << D5 << false;
        QTest::newRow("alarme desligado (0)") << 0 << u"FALHA@2026-03-04 22:00"_s << D5 << false;
    }
    void alarmeRegra()
    {
        QFETCH(int, Dias);
        QFETCH(QString, Historico);
        QFETCH(QDateTime, Agora);
        QFETCH(bool, Ativo);
        ConfigurarAlarme(Dias, QDateTime(QDate(2026, 3, 1), QTime(12, 0)), 0);
        for (const QString &E : Historico.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            Execucao(E.section(QLatin1Char('@'), 0, 0), QDateTime::fromString(E.section(QLatin1Char('@'), 1), u"yyyy-MM-dd hh:mm"_s));
        TRelogio::DefinirFonte([Agora] { return Agora; });
        TAlarmeBackup Alarme;
        QStringList Baloes;
        Alarme.DefinirBalao([&](const QString &T) { Baloes << T; });
        Alarme.Verificar();
        QCOMPARE(Alarme.Ativo(), Ativo);
        QCOMPARE(Baloes.size(), Ativo ? 1 : 0);
        QCOMPARE(AvisosAlarme(), Ativo ? 1 : 0);
        TRelogio::DefinirFonte({});
    }

    // Once a day while it lasts (balloon, log, e-mail), cleared by a good run.
    void alarmeUmaVezPorDiaELimpoPorSucesso()
    {
        TServidorSmtp Smtp;
        QVERIFY2(Smtp.Ok(), qPrintable(Smtp.Erro()));
        TSvcEmail Email;
        TSvcEmail *const EmailAnterior = SvcEmail;
        SvcEmail = &Email;
        ConfigurarAlarme(3, QDateTime(QDate(2026, 1, 1), QTime(10, 0)), Smtp.Porta());
        QDateTime Agora(QDate(2026, 1, 4), QTime(11, 0));
        TRelogio::DefinirFonte([&Agora] { return Agora; });

        TAlarmeBackup Alarme;
        QStringList Baloes;
        Alarme.DefinirBalao([&](const QString &T) { Baloes << T; });
        QSignalSpy Estado(&Alarme, &TAlarmeBackup::EstadoMudou);
        const QString Texto = u"Nenhum backup bem-sucedido há 3 dias!"_s;

        Alarme.Iniciar();
        QVERIFY(Alarme.AguardarEnvios(60000));
        QVERIFY(Alarme.Ativo());
        QCOMPARE(Alarme.Texto(), Texto);
        QCOMPARE(Baloes, QStringList{Texto});
        QCOMPARE(Estado.size(), 1);
        QCOMPARE(AvisosAlarme(), 1);
        QCOMPARE(Smtp.Mensagens().size(), 1);
        QCOMPARE(Smtp.Mensagens().first().value(u"assunto"_s).toString(),
                 u"[LUMIVO BACKUP] ✗ Nenhum backup bem-sucedido há 3 dias — Padaria Pão Quente"_s);

        // Later the same day: nothing repeated.
        Agora = QDateTime(QDate(2026, 1, 4), QTime(23, 59));
        Alarme.Verificar();
        QVERIFY(Alarme.AguardarEnvios(60000));
        QCOMPARE(Baloes.size(), 1);
        QCOMPARE(AvisosAlarme(), 1);
        QCOMPARE(Smtp.Mensagens().size(), 1);
        QCOMPARE(Estado.size(), 1);

        // The next day, still no good run: once more.
        Agora = QDateTime(QDate(2026, 1, 5), QTime(0, 30));
        Alarme.Verificar();
        QVERIFY(Alarme.AguardarEnvios(60000));
        QCOMPARE(Baloes.size(), 2);
        QCOMPARE(AvisosAlarme(), 2);
        QCOMPARE(Smtp.Mensagens().size(), 2);

        // A good run clears it.
        Execucao(u"SUCESSO"_s, QDateTime(QDate(2026, 1, 5), QTime(1, 0)));
        Agora = QDateTime(QDate(2026, 1, 5), QTime(2, 0));
        Alarme.Verificar();
        QVERIFY(!Alarme.Ativo());
        QVERIFY(Alarme.Texto().isEmpty());
        QCOMPARE(Estado.size(), 2);
        QCOMPARE(Estado.last().at(0).toBool(), false);
        QCOMPARE(Baloes.size(), 2);

        // Three more days without a good run: it comes back.
        Agora = QDateTime(QDate(2026, 1, 8), QTime(1, 30));
        Alarme.Verificar();
        QVERIFY(Alarme.AguardarEnvios(60000));
        QVERIFY(Alarme.Ativo());
        QCOMPARE(Baloes.size(), 3);
        QCOMPARE(Smtp.Mensagens().size(), 3);

        Alarme.Parar();
        TRelogio::DefinirFonte({});
        SvcEmail = EmailAnterior;
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication App(argc, argv);
    if (qEnvironmentVariableIsSet("LUMIVO_FILHO_BLOQUEIO"))
        return FilhoMorreComBloqueio();
    TstConfiabilidade Teste;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&Teste, argc, argv);
}
#include "tst_confiabilidade.moc"
