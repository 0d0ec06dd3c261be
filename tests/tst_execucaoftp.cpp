#include "engine/execucao/SvcBackup.h"
#include "engine/restauracao/LocalizadorBackups.h"
#include "store/DmBackup.h"
#include "util/ProtecaoSenha.h"

#include "support/AmbienteMotor.h"
#include "support/ServidoresArquivos.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// Whole runs with destinations of kind "FTP": the run's archive and the
// database archive reach the SFTP server, a row without a server keeps the
// folder copy, and a server whose key changed fails only its destination.
class TstExecucaoFtp : public QObject, private TAmbienteMotor
{
    Q_OBJECT

    std::unique_ptr<TServidorSftp> FSshd;

    static void Escrever(const QString &ACaminho, const QByteArray &AConteudo)
    {
        QDir().mkpath(QFileInfo(ACaminho).path());
        QFile F(ACaminho);
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write(AConteudo);
    }

    static QStringList Nomes(const QString &APasta)
    {
        return QDir(APasta).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    static QByteArray Ler(const QString &ACaminho)
    {
        QFile F(ACaminho);
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<ausente>");
    }

    void Servidor(int AOrdem, const QString &APasta, const QString &AChaveHost)
    {
        B().Executar(u"UPDATE TB_DESTINOS SET TIPO = 'FTP', CAMINHO = '', ATIVO = 'S', FTP_HOST = '127.0.0.1', "
                     "FTP_PORTA = %1, FTP_USUARIO = '%2', FTP_SFTP = 'S', FTP_PASTA = '%3', FTP_CHAVE_HOST = '%4', "
                     "FTP_ARQUIVO_CHAVE = '%5', FTP_SENHA_CHAVE = '%6' WHERE ORDEM = %7"_s
                         .arg(FSshd->Porta())
                         .arg(FSshd->Usuario(), APasta, AChaveHost, FSshd->ArquivoChaveCliente(),
                              TProtecaoSenha::Proteger(TServidorSftp::KFraseChave))
                         .arg(AOrdem));
    }

private slots:
    void initTestCase()
    {
        PrepararProcesso();
        FSshd = std::make_unique<TServidorSftp>(TServidorSftp::TModo::ChaveOpenSsh);
        QVERIFY2(FSshd->Ok(), qPrintable(FSshd->Erro()));
    }

    void init()
    {
        QVERIFY(Preparar(u"erp/DADOS.FDB"_s));
        Config(u"PASTA_TEMP = '%1', VERIFICAR_ZIP = 'S', MANTER_BACKUPS_QTD = 2, GBAK_PATH = '/usr/bin/gbak', "
               "GBAK_BANCO_PATH = '%2', GBAK_USUARIO = 'SYSDBA', GBAK_SENHA = 'segredo-do-gbak'"_s
                   .arg(Dir(u"trabalho"_s), FErp));
        Escrever(Dir(u"sistema/a.txt"_s), "conteudo a");
        Pasta(1, Dir(u"sistema"_s), true);
    }

    void cleanup() { QVERIFY(Encerrar()); }

    void entregaNoServidorEPastaSemServidor()
    {
        const QString Remota = Dir(u"servidor/backups/loja"_s);
        Escrever(Remota + u"/LumivoBackup_2020-01-01_10-00-00.zip"_s, "antigo 1");
        Escrever(Remota + u"/LumivoBackup_2020-01-02_10-00-00.zip"_s, "antigo 2");
        Escrever(Remota + u"/leia-me.txt"_s, "do usuário");
        Servidor(1, Remota, FSshd->ImpressaoDigital());
        Destino(2, u"FTP"_s, Dir(u"compartilhamento"_s));   // no server: a folder
        Servidor(3, Dir(u"servidor/outra"_s), u"SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"_s);

        TSvcBackup Motor;
        QVERIFY2(Motor.ExecutarBackup(u"MANUAL"_s), qPrintable(Log().join(u'\n')));
        QCOMPARE(Historico(u"DESTINOS_OK"_s), u"1,2"_s);
        QCOMPARE(Historico(u"DESTINOS_FALHA"_s), u"3"_s);

        // The folder copy and the upload carry the same two files.
        const QStringList Locais = Nomes(Dir(u"compartilhamento"_s));
        QCOMPARE(Locais.size(), 2);
        for (const QString &N : Locais)
            QVERIFY2(Ler(Remota + u'/' + N) == Ler(Dir(u"compartilhamento/"_s) + N), qPrintable(N));
        // Retention kept 2 run archives (this run's and the newest old one)
        // and the user's file; nothing partial stayed.
        QStringList Esperados = Locais;
        Esperados << u"LumivoBackup_2020-01-02_10-00-00.zip"_s << u"leia-me.txt"_s;
        Esperados.sort();
        QCOMPARE(Nomes(Remota), Esperados);
        QVERIFY(!QFileInfo::exists(Dir(u"servidor/outra"_s)));

        const QString Todo = Log().join(u'\n');
        QVERIFY2(Todo.contains(u"INFO|DESTINO|Enviando para FTP 1: 127.0.0.1%1..."_s.arg(Remota)), qPrintable(Todo));
        QVERIFY2(Todo.contains(u"INFO|RETENCAO|Backup antigo removido: LumivoBackup_2020-01-01_10-00-00.zip"_s),
                 qPrintable(Todo));
        QVERIFY2(Todo.contains(u"mudou: esperada SHA256:AAAA"_s) && Todo.contains(FSshd->ImpressaoDigital()),
                 qPrintable(Todo));
        QCOMPARE(Contar(u"SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM CONTAINING '%1' OR DETALHE CONTAINING '%1'"_s
                            .arg(TServidorSftp::KFraseChave)),
                 0);

        // Restore finds both archives on the server with date and size (the
        // server with the changed key is reported, not trusted) and fetches
        // them byte-identical.
        QStringList Erros;
        const QList<TArquivoBackup> Achados = TLocalizadorBackups::ProcurarRemotos(DmBackup->LerConfiguracaoGeral(), &Erros);
        QCOMPARE(Erros.size(), 1);
        QVERIFY2(Erros.first().startsWith(u"Destino 3: "_s), qPrintable(Erros.first()));
        QStringList NomesAchados;
        for (const TArquivoBackup &A : Achados) {
            NomesAchados << A.Caminho;
            QCOMPARE(A.Destino, 1);
            QVERIFY(A.Nuvem);
            QCOMPARE(A.Tamanho, QFileInfo(Remota + u'/' + A.Caminho).size());
            QVERIFY(A.Data.isValid());
            const QString Local = TLocalizadorBackups::Buscar(DmBackup->LerConfiguracaoGeral(), A, Dir(u"restaurar"_s));
            QVERIFY(Ler(Local) == Ler(Remota + u'/' + A.Caminho));
        }
        NomesAchados.sort();
        QStringList Arquivos = Locais;
        Arquivos << u"LumivoBackup_2020-01-02_10-00-00.zip"_s;
        Arquivos.sort();
        QCOMPARE(NomesAchados, Arquivos);
    }

    // The only destination is a server whose key was never accepted: the
    // run is not a success and the remote folder stays as it was.
    void chaveNaoAceitaFalhaAExecucao()
    {
        const QString Remota = Dir(u"servidor/unico"_s);
        Escrever(Remota + u"/LumivoBackup_2020-01-01_10-00-00.zip"_s, "antigo");
        Servidor(1, Remota, QString());
        TSvcBackup Motor;
        QVERIFY(!Motor.ExecutarBackup(u"MANUAL"_s));
        QVERIFY(Historico(u"STATUS"_s) != u"SUCESSO"_s);
        QCOMPARE(Historico(u"DESTINOS_FALHA"_s), u"1"_s);
        QCOMPARE(Nomes(Remota), QStringList{u"LumivoBackup_2020-01-01_10-00-00.zip"_s});
        QVERIFY2(Log().join(u'\n').contains(u"Testar conexão"_s), qPrintable(Log().join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TstExecucaoFtp)
#include "tst_execucaoftp.moc"
