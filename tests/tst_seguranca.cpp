// A backup never destroys what it protects: the engine against real files, a
// real database, gbak, rclone with a local remote, and runs cut short.
#include "engine/arquivos/CopiaArquivo.h"
#include "engine/execucao/SvcBackup.h"
#include "engine/reuso/IndiceReuso.h"
#include "notify/SvcCrm.h"
#include "support/AmbienteMotor.h"
#include "support/ArquivosTeste.h"
#include "support/ComandoTeste.h"
#include "util/ConfiguracaoInstalacao.h"
#include "util/ErroLumivo.h"
#include "util/ProcessoExterno.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

QByteArray Ler(const QString &ACaminho)
{
    QFile F(ACaminho);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

QByteArray Resumo(const QString &ACaminho)
{
    return QCryptographicHash::hash(Ler(ACaminho), QCryptographicHash::Sha256).toHex();
}

QString Script(const QString &APasta, const QString &ANome, const QByteArray &ACorpo)
{
    const QString Caminho = APasta + QLatin1Char('/') + ANome;
    Escrever(Caminho, "#!/bin/sh\n" + ACorpo + "\n");
    QFile::setPermissions(Caminho, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return Caminho;
}

// The files of a folder; the reuse index an approved run keeps in the
// working folder is not a leftover.
QStringList ArquivosDe(const QString &APasta)
{
    QStringList L = QDir(APasta).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    L.removeAll(TIndiceReuso::KNomeArquivo);
    L.removeAll(TIndiceReuso::KNomeArquivoDump);
    return L;
}

QStringList Entradas(const QString &AZip)
{
    const TResultado R = Rodar(u"/usr/bin/python3"_s,
                               {u"-c"_s, u"import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                                         "assert z.testzip() is None\nprint('\\n'.join(z.namelist()))"_s,
                                AZip});
    QStringList L = QString::fromUtf8(R.Saida).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    L.sort();
    return L;
}

int Modo(const QString &ACaminho)
{
    struct stat Info = {};
    if (::lstat(QFile::encodeName(ACaminho).constData(), &Info) != 0)
        return -1;
    return static_cast<int>(Info.st_mode & 07777);
}

bool ProcessoTerminou(qint64 APid)
{
    QFile F(u"/proc/%1/stat"_s.arg(APid));
    if (!F.open(QIODevice::ReadOnly))
        return true;
    const QByteArray L = F.readAll();
    const qsizetype Fim = L.lastIndexOf(')');
    const char E = Fim >= 0 && Fim + 2 < L.size() ? L.at(Fim + 2) : 0;
    return E == 0 || E == 'Z' || E == 'X';
}

const QString KDiario = u".LumivoBackup-trabalho.lst"_s;

} // namespace

class TTstSeguranca : public QObject, private TAmbienteMotor
{
    Q_OBJECT

private slots:
    void initTestCase() { PrepararProcesso(); }

    void init()
    {
        // The copy layer's own cases need no database.
        if (QByteArray(QTest::currentTestFunction()).startsWith("copia")) {
            QVERIFY(Preparar());
            return;
        }
        QVERIFY(Preparar(u"erp/DADOS ERP.FDB"_s));
        Config(u"PASTA_TEMP = '%1', VERIFICAR_ZIP = 'S', MANTER_BACKUPS_QTD = 0, GBAK_USUARIO = 'SYSDBA', "
               "GBAK_SENHA = 'masterkey', GBAK_BANCO_PATH = '%2'"_s.arg(Dir(u"trabalho"_s), FErp));
        Escrever(Dir(u"sistema/a.txt"_s), "conteudo a");
        B().Executar(u"INSERT INTO TB_PASTAS (ID_GRUPO, CAMINHO, INCLUIR_SUBPASTAS, FILTRO_EXTENSAO, ATIVO) "
                     "VALUES (1, '%1', 'N', '', 'S')"_s.arg(Dir(u"sistema"_s)));
        B().Executar(u"UPDATE TB_PASTAS_DOCS SET ATIVO = 'N'"_s);
        TProcessoExterno::DefinirFatorLimite(1.0);
    }

    void cleanup()
    {
        qunsetenv("XDG_CACHE_HOME");
        QVERIFY(Encerrar());
    }

    // The copy layer refuses a target that is its own source, however it is
    // reached, and never truncates it.
    void copiaRecusaAPropriaOrigem_data()
    {
        QTest::addColumn<QString>("alvo");   // "mesmo", "link", "hardlink", "pasta com link"
        QTest::newRow("mesmo caminho") << u"mesmo"_s;
        QTest::newRow("link simbolico") << u"link"_s;
        QTest::newRow("link fisico") << u"hardlink"_s;
        QTest::newRow("pasta por link") << u"pasta com link"_s;
    }

    void copiaRecusaAPropriaOrigem()
    {
        QFETCH(QString, alvo);
        const QString Origem = Dir(u"orig/dados.fdb"_s);
        Escrever(Origem, QByteArray(300000, 'x'));
        QString Alvo = Origem;
        if (alvo == u"link"_s) {
            Alvo = Dir(u"outro.fdb"_s);
            QVERIFY(QFile::link(Origem, Alvo));
        } else if (alvo == u"hardlink"_s) {
            Alvo = Dir(u"duro.fdb"_s);
            QCOMPARE(::link(QFile::encodeName(Origem).constData(), QFile::encodeName(Alvo).constData()), 0);
        } else if (alvo == u"pasta com link"_s) {
            QVERIFY(QFile::link(Dir(u"orig"_s), Dir(u"atalho"_s)));
            Alvo = Dir(u"atalho/dados.fdb"_s);
        }
        for (const auto Modo : {TCopiaArquivo::TModo::Substituir, TCopiaArquivo::TModo::Novo}) {
            bool Recusou = false;
            try {
                TCopiaArquivo::Copiar(Origem, Alvo, nullptr, Modo);
            } catch (const EErroArquivo &) {
                Recusou = true;
            }
            QVERIFY(Recusou);
            QCOMPARE(QFileInfo(Origem).size(), 300000);
        }
    }

    // A new working file never goes through a link that someone planted.
    void copiaNovaNaoSegueLink()
    {
        const QString Vitima = Dir(u"vitima.txt"_s);
        Escrever(Vitima, "nao mexa");
        Escrever(Dir(u"origem.txt"_s), "conteudo");
        QVERIFY(QFile::link(Vitima, Dir(u"plantado"_s)));
        QVERIFY_THROWS_EXCEPTION(EErroArquivo, TCopiaArquivo::Copiar(Dir(u"origem.txt"_s), Dir(u"plantado"_s), nullptr,
                                                                     TCopiaArquivo::TModo::Novo));
        QCOMPARE(Ler(Vitima), QByteArray("nao mexa"));
        QVERIFY(TCopiaArquivo::Copiar(Dir(u"origem.txt"_s), Dir(u"novo.txt"_s), nullptr, TCopiaArquivo::TModo::Novo));
        QCOMPARE(Ler(Dir(u"novo.txt"_s)), QByteArray("conteudo"));
        QCOMPARE(Modo(Dir(u"novo.txt"_s)), 0600);
    }

    // The working folder is the ERP database's own folder (also reached
    // through a link): the live database stays byte-identical and in place.
    void bancoNaPastaTemporariaFicaIntacto_data()
    {
        QTest::addColumn<bool>("porLink");
        QTest::newRow("a propria pasta") << false;
        QTest::newRow("link para a pasta") << true;
    }

    void bancoNaPastaTemporariaFicaIntacto()
    {
        QFETCH(bool, porLink);
        QString Temp = QFileInfo(FErp).path();
        if (porLink) {
            QVERIFY(QFile::link(Temp, Dir(u"atalho-erp"_s)));
            Temp = Dir(u"atalho-erp"_s);
        }
        Escrever(Dir(u"erp/config.ini"_s), "do ERP");
        Config(u"PASTA_TEMP = '%1'"_s.arg(Temp));
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        const QByteArray Antes = Resumo(FErp);
        QVERIFY(Antes.size() > 0);

        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Resumo(FErp), Antes);
        QCOMPARE(ArquivosDe(QFileInfo(FErp).path()), (QStringList{u"DADOS ERP.FDB"_s, u"config.ini"_s}));
        QVERIFY(Log().contains(
            u"ERRO|BACKUP|Nao foi possivel copiar o banco: a pasta temporária é a pasta do próprio banco."_s));
        // No copy, so no database entry.
        const QString Zip = Dir(u"d/"_s) + Historico(u"ARQUIVO_BACKUP"_s);
        QCOMPARE(Entradas(Zip), QStringList{u"Sistema/a.txt"_s});
    }

    // Destinations that are the working folder, or one folder twice.
    void destinosNaMesmaPasta_data()
    {
        QTest::addColumn<QString>("d1");
        QTest::addColumn<QString>("d2");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("ok");
        QTest::addColumn<QString>("falha");
        QTest::addColumn<QString>("entrada");
        QTest::newRow("destino e a pasta temporaria") << u"trabalho"_s << QString() << u"FALHA"_s << QString()
                                                      << u"1"_s << u"ERRO|DESTINO|Destino 1 é a pasta temporária: %1"_s;
        QTest::newRow("pasta temporaria por outro caminho")
            << u"trabalho/../trabalho/"_s << u"d"_s << u"SUCESSO"_s << u"2"_s << u"1"_s
            << u"ERRO|DESTINO|Destino 1 é a pasta temporária: %1"_s;
        QTest::newRow("duas vezes a mesma pasta") << u"d"_s << u"d/./"_s << u"SUCESSO"_s << u"1"_s << QString()
                                                  << u"AVISO|DESTINO|Destino 2 é a mesma pasta do destino 1 (ignorado): %2"_s;
        QTest::newRow("mesma pasta por link") << u"d"_s << u"link-d"_s << u"SUCESSO"_s << u"1"_s << QString()
                                              << u"AVISO|DESTINO|Destino 2 é a mesma pasta do destino 1 (ignorado): %2"_s;
    }

    void destinosNaMesmaPasta()
    {
        QFETCH(QString, d1);
        QFETCH(QString, d2);
        QFETCH(QString, status);
        QFETCH(QString, ok);
        QFETCH(QString, falha);
        QFETCH(QString, entrada);
        QDir().mkpath(Dir(u"trabalho"_s));
        QDir().mkpath(Dir(u"d"_s));
        QVERIFY(QFile::link(Dir(u"d"_s), Dir(u"link-d"_s)));
        const QString C1 = Dir(d1);
        const QString C2 = d2.isEmpty() ? QString() : Dir(d2);
        Destino(1, u"LOCAL"_s, C1);
        if (!C2.isEmpty())
            Destino(2, u"REDE"_s, C2);

        TSvcBackup Motor;
        QCOMPARE(Motor.ExecutarBackup(u"MANUAL"_s), status == u"SUCESSO"_s);
        QCOMPARE(Historico(u"STATUS"_s), status);
        QCOMPARE(Historico(u"DESTINOS_OK"_s), ok);
        QCOMPARE(Historico(u"DESTINOS_FALHA"_s), falha);
        const QString Esperada = QString(entrada).replace(u"%1"_s, C1).replace(u"%2"_s, C2);
        QVERIFY2(Log().contains(Esperada), qPrintable(Log().join(QLatin1Char('\n'))));
        // Nothing is left in the working folder, and a folder that received
        // the archive holds it once, complete.
        QCOMPARE(ArquivosDe(Dir(u"trabalho"_s)), QStringList());
        const QStringList EmD = ArquivosDe(Dir(u"d"_s));
        if (ok.isEmpty()) {
            QVERIFY(EmD.isEmpty());
        } else {
            QCOMPARE(EmD.size(), 1);
            QCOMPARE(Entradas(Dir(u"d/"_s) + EmD.first()).size(), 2);
        }
    }

    // The default working folder belongs to the user alone, and a link
    // planted in it is never followed.
    void pastaPadraoPrivada()
    {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(Dir(u"cache"_s)));
        const QString Padrao = Dir(u"cache/LumivoBackup/trabalho"_s);
        QVERIFY(QDir().mkpath(Padrao));
        QVERIFY(QFile::setPermissions(Padrao, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::WriteGroup | QFileDevice::WriteOther
                                                  | QFileDevice::ExeOther | QFileDevice::ExeGroup));
        const QString Vitima = Dir(u"vitima.txt"_s);
        Escrever(Vitima, "nao mexa");
        // Links under the names the run will use: the database copy and the journal.
        QVERIFY(QFile::link(Vitima, Padrao + u"/DADOS ERP.FDB"_s));
        QVERIFY(QFile::link(Vitima, Padrao + QLatin1Char('/') + KDiario));
        Config(u"PASTA_TEMP = ''"_s);
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));

        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Modo(Padrao), 0700);
        QCOMPARE(Ler(Vitima), QByteArray("nao mexa"));
        QCOMPARE(ArquivosDe(Padrao), QStringList());
        const QString Zip = Dir(u"d/"_s) + Historico(u"ARQUIVO_BACKUP"_s);
        QCOMPARE(Entradas(Zip), (QStringList{u"BANCO/DADOS ERP.FDB"_s, u"Sistema/a.txt"_s}));
        // Archives in a destination are for the owner only.
        QCOMPARE(Modo(Zip), 0600);
        // No warning about the folder (the copy is a plain one here: no
        // nbackup configured, which has its own notice).
        QVERIFY(Log(u"NIVEL = 'AVISO' AND CATEGORIA = 'BACKUP' AND "
                    "MENSAGEM <> 'Cópia do banco feita sem bloqueio: pode estar inconsistente.'"_s).isEmpty());

        // A fresh default folder is created owner-only.
        QVERIFY(QDir(Dir(u"cache"_s)).removeRecursively());
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Modo(Padrao), 0700);
    }

    // A configured working folder that others may write into is reported
    // once per run; a sticky one (like /tmp) is not.
    void pastaConfiguradaAbertaGeraAviso_data()
    {
        QTest::addColumn<int>("modo");
        QTest::addColumn<int>("avisos");
        QTest::newRow("0777") << 0777 << 1;
        QTest::newRow("0770") << 0770 << 1;
        QTest::newRow("1777 (sticky)") << 01777 << 0;
        QTest::newRow("0755") << 0755 << 0;
    }

    void pastaConfiguradaAbertaGeraAviso()
    {
        QFETCH(int, modo);
        QFETCH(int, avisos);
        const QString Temp = Dir(u"trabalho"_s);
        QVERIFY(QDir().mkpath(Temp));
        QCOMPARE(::chmod(QFile::encodeName(Temp).constData(), static_cast<mode_t>(modo)), 0);
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Contar(u"SELECT COUNT(*) FROM TB_LOGS WHERE NIVEL = 'AVISO' AND MENSAGEM CONTAINING '%1'"_s.arg(Temp)),
                 avisos);
    }

    // Retention counts only the program's own archives by their time stamp
    // and never deletes the archive just delivered.
    void retencaoSoDosArquivosDoPrograma_data()
    {
        QTest::addColumn<int>("manter");
        QTest::addColumn<QStringList>("removidos");
        QTest::newRow("manter 1") << 1
                                  << QStringList{u"LumivoBackup_2020-01-01_10-00-00.zip"_s,
                                                 u"LumivoBackup_2099-01-01_00-00-00.zip"_s};
        QTest::newRow("manter 2") << 2 << QStringList{u"LumivoBackup_2020-01-01_10-00-00.zip"_s};
        QTest::newRow("manter 3") << 3 << QStringList();
    }

    void retencaoSoDosArquivosDoPrograma()
    {
        QFETCH(int, manter);
        QFETCH(QStringList, removidos);
        const QString D = Dir(u"d"_s);
        const QStringList Existentes = {
            u"LumivoBackup_antes-da-migracao.zip"_s,   // the user's own
            u"LumivoBackup_2099-01-01_00-00-00.zip"_s, // dated after now
            u"LumivoBackup_2020-01-01_10-00-00.zip"_s,
            u"LumivoBackup_2020-13-45_10-00-00.zip"_s, // not a date
            u"LumivoBackup_2020-01-01_10-00-00.zip.bak"_s,
            u"LumivoGBak_2020-01-01_10-00-00.zip"_s,
        };
        for (const QString &N : Existentes)
            Escrever(D + QLatin1Char('/') + N, "antigo");
        Config(u"MANTER_BACKUPS_QTD = %1"_s.arg(manter));
        Destino(1, u"LOCAL"_s, D);
        TSvcBackup Motor;
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        const QString Novo = Historico(u"ARQUIVO_BACKUP"_s);
        QVERIFY(QFile::exists(D + QLatin1Char('/') + Novo));
        QStringList Esperados = Existentes;
        for (const QString &R : std::as_const(removidos))
            Esperados.removeAll(R);
        Esperados << Novo;
        Esperados.sort();
        QStringList Ficaram = ArquivosDe(D);
        Ficaram.sort();
        QCOMPARE(Ficaram, Esperados);
        QCOMPARE(Log(u"CATEGORIA = 'RETENCAO'"_s).size(), removidos.size());
    }

    // A gbak that wrote part of a dump and failed: nothing of it is delivered
    // and the previous good database archives stay, in folders and cloud.
    void dumpFalhoNaoSubstituiOAnterior_data()
    {
        QTest::addColumn<QByteArray>("gbak");
        QTest::newRow("sai com erro") << QByteArray("head -c 100000 /dev/urandom; exit 2");
        QTest::newRow("morto por sinal")
            << QByteArray("head -c 100000 /dev/urandom; kill -9 $$");
        // Several blocks already compressed into the database archive.
        QTest::newRow("falha no meio de um dump grande") << QByteArray("head -c 5000000 /dev/urandom; exit 1");
    }

    void dumpFalhoNaoSubstituiOAnterior()
    {
        QFETCH(QByteArray, gbak);
        Config(u"GBAK_PATH = '%1', RCLONE_PATH = '/usr/bin/rclone', RCLONE_REMOTE = 'nuvemteste:%2', "
               "RCLONE_NOME_CLIENTE = 'Loja01'"_s.arg(Script(Dir(QString()), u"gbak"_s, gbak), Dir(u"nuvem"_s)));
        const QString D = Dir(u"d"_s);
        Destino(1, u"LOCAL"_s, D);
        Destino(2, u"RCLONE"_s, QString());
        const QString Slot = Dir(u"nuvem/Loja01/"_s) + TSvcBackup::NomeDiaSemana(QDate::currentDate());
        Escrever(Slot + u"_DB.zip"_s, "dump bom da semana passada");
        Escrever(D + u"/LumivoGBak_2020-01-01_10-00-00.zip"_s, "dump bom");

        TSvcBackup Motor;
        QVERIFY(!Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Historico(u"STATUS"_s), u"PARCIAL"_s);
        QCOMPARE(Historico(u"ARQUIVO_GBAK"_s), QString());
        QCOMPARE(Log(u"MENSAGEM STARTING 'Banco compactado'"_s), QStringList());
        QCOMPARE(Ler(Slot + u"_DB.zip"_s), QByteArray("dump bom da semana passada"));
        QVERIFY2(QFile::exists(Slot + u".zip"_s), qPrintable(Log().join(QLatin1Char('\n'))));
        QStringList EmD = ArquivosDe(D);
        QCOMPARE(EmD.size(), 2);
        QVERIFY(EmD.contains(u"LumivoGBak_2020-01-01_10-00-00.zip"_s));
        QCOMPARE(Ler(D + u"/LumivoGBak_2020-01-01_10-00-00.zip"_s), QByteArray("dump bom"));
        QCOMPARE(ArquivosDe(Dir(u"trabalho"_s)), QStringList());
    }

    // A run cut short (power loss, kill -9) left its journal, working files,
    // partial copies and an open history row: the store closes the row, and
    // the program's start-up, or else the next run, deletes exactly what the
    // journal lists, never the ERP's database, never anything outside the
    // working folder.
    void execucaoInterrompidaELimpa_data()
    {
        QTest::addColumn<bool>("pastaDoBanco");
        QTest::addColumn<bool>("naInicializacao");
        QTest::newRow("pasta temporaria propria") << false << false;
        QTest::newRow("pasta temporaria e a do banco") << true << false;
        QTest::newRow("pasta temporaria propria, na inicialização") << false << true;
        QTest::newRow("pasta temporaria e a do banco, na inicialização") << true << true;
    }

    void execucaoInterrompidaELimpa()
    {
        QFETCH(bool, pastaDoBanco);
        QFETCH(bool, naInicializacao);
        const QString Temp = pastaDoBanco ? QFileInfo(FErp).path() : Dir(u"trabalho"_s);
        Config(u"PASTA_TEMP = '%1'"_s.arg(Temp));
        const QString D = Dir(u"d"_s);
        Destino(1, u"LOCAL"_s, D);
        const QStringList Sobras = {u"LumivoBackup_2020-01-01_10-00-00.zip"_s, u"LumivoGBak_2020-01-01_10-00-00.fbk"_s,
                                    u"LumivoGBak_2020-01-01_10-00-00.zip"_s};
        for (const QString &N : Sobras)
            Escrever(Temp + QLatin1Char('/') + N, "sobra");
        if (!pastaDoBanco)
            Escrever(Temp + u"/DADOS ERP.FDB"_s, "copia do banco");
        Escrever(Temp + u"/nao-listado.zip"_s, "do usuario");
        Escrever(Dir(u"fora.txt"_s), "fora da pasta");
        QByteArray Diario;
        for (const QString &N : Sobras)
            Diario += N.toUtf8() + '\n';
        Diario += "DADOS ERP.FDB\n../fora.txt\n" + Dir(u"fora.txt"_s).toUtf8() + "\n";
        // Partial copies in a destination folder are journaled by their full
        // path; one of the program's names outside every destination stays.
        const QString ParcialFora = Dir(u".LumivoBackup_2020-01-01_10-00-00.zip.parcial"_s);
        Escrever(ParcialFora, "nao e de destino");
        Diario += D.toUtf8() + "/.LumivoBackup_2020-01-01_10-00-00.zip.parcial\n" + D.toUtf8()
                  + "/.LumivoGBak_2020-01-01_10-00-00.zip.parcial\n" + D.toUtf8() + "/.minha.parcial\n"
                  + ParcialFora.toUtf8() + "\n";
        Escrever(Temp + QLatin1Char('/') + KDiario, Diario);
        Escrever(D + u"/.LumivoBackup_2020-01-01_10-00-00.zip.parcial"_s, "meia copia");
        Escrever(D + u"/.LumivoGBak_2020-01-01_10-00-00.zip.parcial"_s, "meia copia");
        Escrever(D + u"/.minha.parcial"_s, "do usuario");
        const QByteArray BancoAntes = Resumo(FErp);
        B().Executar(u"INSERT INTO TB_HISTORICO (DT_INICIO, TIPO_BACKUP, STATUS, DISPARADO_POR) "
                     "VALUES (CURRENT_TIMESTAMP, 'COMPLETO', 'EXECUTANDO', 'AGENDAMENTO')"_s);
        const int IdAberto = Contar(u"SELECT MAX(ID) FROM TB_HISTORICO"_s);

        // At start-up the program closes the row left open, once.
        QCOMPARE(B().Dm().FecharExecucoesInterrompidas(), 1);
        QCOMPARE(B().Dm().FecharExecucoesInterrompidas(), 0);
        QCOMPARE(B().Valor(u"SELECT STATUS FROM TB_HISTORICO WHERE ID = %1"_s.arg(IdAberto)).toString(), u"FALHA"_s);
        QCOMPARE(B().Valor(u"SELECT MENSAGEM_ERRO FROM TB_HISTORICO WHERE ID = %1"_s.arg(IdAberto)).toString(),
                 u"Execução interrompida: o programa foi encerrado antes do fim do backup."_s);
        QVERIFY(!B().Valor(u"SELECT DT_FIM FROM TB_HISTORICO WHERE ID = %1"_s.arg(IdAberto)).isNull());
        QCOMPARE(Log(u"NIVEL = 'AVISO' AND CATEGORIA = 'BACKUP'"_s),
                 QStringList{u"AVISO|BACKUP|Execução interrompida: o programa foi encerrado antes do fim do backup."_s});

        TSvcBackup Motor;
        if (naInicializacao)
            Motor.LimparSobrasAoIniciar();
        else
            QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QStringList Ficaram = ArquivosDe(Temp);
        QStringList Esperados{u"nao-listado.zip"_s};
        if (pastaDoBanco)
            Esperados << u"DADOS ERP.FDB"_s;
        Ficaram.sort();
        Esperados.sort();
        QCOMPARE(Ficaram, Esperados);
        QCOMPARE(Resumo(FErp), BancoAntes);
        QCOMPARE(Ler(Dir(u"fora.txt"_s)), QByteArray("fora da pasta"));
        QVERIFY(QFile::exists(D + u"/.minha.parcial"_s));
        QCOMPARE(Ler(ParcialFora), QByteArray("nao e de destino"));
        QVERIFY(!QFile::exists(D + u"/.LumivoBackup_2020-01-01_10-00-00.zip.parcial"_s));
        QVERIFY(!QFile::exists(D + u"/.LumivoGBak_2020-01-01_10-00-00.zip.parcial"_s));
        QVERIFY(QFile::exists(D + u"/.minha.parcial"_s));
    }

    // Cancel during a dump: the outside program is ended, the run closes its
    // own row once as cancelled, deletes its working files, and refuses new
    // runs until all of that is done. With nbackup beside gbak the working
    // copy is frozen for the dump while the run's archive waits for its
    // first bytes: the cancel reaches that wait too, and the copy and its
    // delta go with the other working files.
    void cancelarDuranteODump_data()
    {
        QTest::addColumn<bool>("copiaCongelada");
        QTest::newRow("sem nbackup") << false;
        QTest::newRow("cópia congelada") << true;
    }
    void cancelarDuranteODump()
    {
        QFETCH(bool, copiaCongelada);
        const QString ArqPid = Dir(u"gbak.pid"_s);
        const QString Bin = Dir(copiaCongelada ? u"bin"_s : QString());
        QDir().mkpath(Bin);
        if (copiaCongelada)
            QVERIFY(QFile::link(u"/usr/bin/nbackup"_s, Bin + u"/nbackup"_s));
        Config(u"GBAK_PATH = '%1'"_s.arg(Script(Bin, u"gbak"_s,
                                                u"echo $$ > '%1'; echo parte; "
                                                "exec sleep 60"_s.arg(ArqPid).toUtf8())));
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        TSvcBackup Motor;
        Motor.CancelarBackup(); // no run: nothing happens
        QCOMPARE(Contar(u"SELECT COUNT(*) FROM TB_LOGS"_s), 0);

        TStatusBackup StatusNoFim = TStatusBackup::sbExecutando;
        QStringList ArquivosNoFim{u"?"_s};
        int Fins = 0;
        Motor.SetOnFim([&](int, bool) {
            ++Fins;
            StatusNoFim = Motor.Status();
            ArquivosNoFim = ArquivosDe(Dir(u"trabalho"_s));
        });
        bool Resultado = true;
        std::thread T([&] { Resultado = Motor.ExecutarBackup(u"MANUAL"_s); });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(ArqPid).size() > 0, 20000);
        const qint64 PidGbak = Ler(ArqPid).trimmed().toLongLong();
        QVERIFY(PidGbak > 0);
        // Were a second run let in, it would be quick and visible.
        Config(u"GBAK_PATH = ''"_s);

        Motor.CancelarBackup();
        const bool Segunda = Motor.ExecutarBackup(u"MANUAL"_s);
        T.join();
        QVERIFY(!Segunda);
        QVERIFY(!Resultado);
        QCOMPARE(Contar(u"SELECT COUNT(*) FROM TB_LOGS WHERE MENSAGEM = 'Backup já está em execução.'"_s), 1);
        QCOMPARE(Contar(u"SELECT COUNT(*) FROM TB_HISTORICO"_s), 1);
        QCOMPARE(Historico(u"STATUS"_s), u"FALHA"_s);
        QCOMPARE(Historico(u"MENSAGEM_ERRO"_s), u"Cancelado pelo usuário."_s);
        QCOMPARE(Historico(u"ARQUIVO_BACKUP"_s), QString());
        QCOMPARE(Log(u"MENSAGEM CONTAINING 'cancelado'"_s), QStringList{u"AVISO|BACKUP|Backup cancelado pelo usuário."_s});
        QCOMPARE(Motor.Status(), TStatusBackup::sbFalha);
        QCOMPARE(Fins, 1);
        QCOMPARE(StatusNoFim, TStatusBackup::sbFalha);
        QCOMPARE(ArquivosNoFim, QStringList());
        QVERIFY(ProcessoTerminou(PidGbak));
        QVERIFY(!QDir(Dir(u"d"_s)).exists());
        QCOMPARE(Log(u"MENSAGEM = 'Banco liberado.'"_s).size(), copiaCongelada ? 1 : 0);
        QCOMPARE(Log(u"MENSAGEM CONTAINING 'compactada depois do GBak'"_s), QStringList());

        // The engine takes the next run normally.
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QCOMPARE(Historico(u"STATUS"_s), u"SUCESSO"_s);
    }

    // Any store call of a run may fail: whatever the failing call, the run
    // ends closed, with no working file left and the engine free again.
    void falhaEmCadaComandoDoBanco()
    {
        Destino(1, u"LOCAL"_s, Dir(u"d"_s));
        TSvcBackup Motor;
        // A clean run first: its statements are its log entries plus a few
        // reads and the two history writes, so the sweep goes past them all.
        QVERIFY(Motor.ExecutarBackup(u"MANUAL"_s));
        QVERIFY(TSvcCrm::AguardarPendentes(30000));
        const int Comandos = Contar(u"SELECT COUNT(*) FROM TB_LOGS"_s) + 12;
        for (int N = 1; N <= Comandos; ++N) {
            B().Dm().DefinirFalhaNoComando(N);
            try {
                Motor.ExecutarBackup(u"MANUAL"_s);
            } catch (const std::exception &E) {
                // Only the closing of the row may reach the caller.
                QVERIFY2(dynamic_cast<const EErroBanco *>(&E), E.what());
            }
            QVERIFY(TSvcCrm::AguardarPendentes(30000));
            B().Dm().DefinirFalhaNoComando(0);
            const QString Onde = u"falha no comando %1"_s.arg(N);
            QVERIFY2(ArquivosDe(Dir(u"trabalho"_s)).isEmpty(), qPrintable(Onde));
            QVERIFY2(Contar(u"SELECT COUNT(*) FROM TB_HISTORICO WHERE STATUS = 'EXECUTANDO'"_s) == 0, qPrintable(Onde));
            QVERIFY2(Motor.Status() != TStatusBackup::sbExecutando, qPrintable(Onde));
            QVERIFY2(Motor.AguardarFim(0), qPrintable(Onde));
        }
    }
};

QTEST_GUILESS_MAIN(TTstSeguranca)
#include "tst_seguranca.moc"
