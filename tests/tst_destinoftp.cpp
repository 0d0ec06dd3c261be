/*
 * Runs the FTP client and the delivery class against live local servers and checks the outcome on
 * disk, in the log and in the reported errors. Four servers start once in initTestCase and are
 * shared by the tests, so a test takes a remote folder of its own from NovaPastaRemota and an
 * account for it from Conta. Local turns that remote folder into a path on this machine, which
 * lets a test prepare and inspect the server's side without the client. Deliveries log through
 * Registrar into FLog, which init empties first. Tests that need a server that misbehaves start
 * their own and put its port into the account.
 */
#include "engine/destinos/ClienteFtp.h"
#include "engine/destinos/EntregaFtp.h"
#include "util/ConfiguracaoInstalacao.h"

#include "support/CaTeste.h"
#include "support/ServidorSmtp.h"
#include "support/ServidoresArquivos.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

// Delivery to real FTP, FTPS and SFTP servers on the loopback address.
class TstDestinoFtp : public QObject
{
    Q_OBJECT

    enum class TServidor { Ftps, FtpSemTls, SftpChave, SftpSenha };

    // The fields stand in the order of the callback's arguments, so Registrar can fill a line from
    // a plain brace list.
    struct TLinha { QString Nivel, Categoria, Mensagem, Detalhe; };

    // Declared before the CA and the servers: members are destroyed in reverse order, so those
    // objects go before the folder is deleted.
    QTemporaryDir FDir;
    std::unique_ptr<TCaTeste> FCa;
    // Issued by FCa for the loopback address and localhost; FFtps presents it.
    TCaTeste::TCertificado FCert;
    std::unique_ptr<TServidorFtp> FFtps;
    std::unique_ptr<TServidorFtp> FFtp;
    // Accepts the client key with its passphrase; FPython below is the password counterpart.
    std::unique_ptr<TServidorSftp> FSshd;
    std::unique_ptr<TServidorSftp> FPython;
    QList<TLinha> FLog;

    // The callback captures this, so a TEntregaFtp built with it must not outlive the test object;
    // the tests keep theirs as local variables.
    TEntregaFtp::TLog Registrar()
    {
        return [this](const QString &N, const QString &C, const QString &M, const QString &D) {
            FLog.append({N, C, M, D});
        };
    }

    // Flattens the log to one text line per entry, detail included. It serves as the failure
    // message of many checks and as the text in which the password is searched.
    QString TextoLog() const
    {
        QString T;
        for (const TLinha &L : FLog)
            T += L.Nivel + u' ' + L.Categoria + u' ' + L.Mensagem + u" | "_s + L.Detalhe + u'\n';
        return T;
    }

    // A fresh remote folder (absolute path) for the account of a server.
    TContaFtp Conta(TServidor AServidor, const QString &APastaRemota)
    {
        // Fields not set below keep the defaults of TContaFtp. Tests change single fields of the
        // returned copy to provoke one failure at a time.
        TContaFtp C;
        C.Host = u"127.0.0.1"_s;
        C.Pasta = APastaRemota;
        switch (AServidor) {
        case TServidor::Ftps:
        case TServidor::FtpSemTls:
            C.Porta = AServidor == TServidor::Ftps ? FFtps->Porta() : FFtp->Porta();
            C.Usuario = TServidorFtp::KUsuario;
            C.Senha = TServidorFtp::KSenha;
            // Consent to talk without TLS is given only for the plain server; falhasDeConexao
            // takes it back to get the SemTls reason.
            C.Inseguro = AServidor == TServidor::FtpSemTls;
            break;
        case TServidor::SftpChave:
            C.Sftp = true;
            C.Porta = FSshd->Porta();
            C.Usuario = FSshd->Usuario();
            C.ArquivoChave = FSshd->ArquivoChaveCliente();
            C.SenhaChave = TServidorSftp::KFraseChave;
            // The host key is accepted in advance by its fingerprint. With this field empty the
            // client refuses the server with ChaveHostNova.
            C.ChaveHost = FSshd->ImpressaoDigital();
            break;
        case TServidor::SftpSenha:
            C.Sftp = true;
            C.Porta = FPython->Porta();
            C.Usuario = FPython->Usuario();
            C.Senha = TServidorSftp::KSenha;
            C.ChaveHost = FPython->ImpressaoDigital();
            break;
        }
        return C;
    }

    // Local folder that a remote folder of the server maps to. FTP accounts
    // are rooted in the server's folder; SFTP paths are this machine's.
    QString Local(TServidor AServidor, const QString &APastaRemota) const
    {
        // The two parts are joined without a separator, so an FTP folder must begin with a slash,
        // as NovaPastaRemota makes it.
        if (AServidor == TServidor::Ftps)
            return FFtps->Raiz() + APastaRemota;
        if (AServidor == TServidor::FtpSemTls)
            return FFtp->Raiz() + APastaRemota;
        return APastaRemota;
    }

    // Only composes the path and creates nothing, which lets tests check whether the client
    // created the folder. The space in the last level puts a name that needs careful quoting
    // through both protocols. Servers live for the whole run, so ANome must differ between tests
    // and rows that should not see each other's files.
    QString NovaPastaRemota(TServidor AServidor, const QString &ANome)
    {
        if (AServidor == TServidor::Ftps || AServidor == TServidor::FtpSemTls)
            return u"/"_s + ANome + u"/sub pasta"_s;
        // SFTP paths are absolute paths of this machine, so the folder is placed under the
        // temporary directory.
        return FDir.filePath(u"sftp/"_s + ANome + u"/sub pasta"_s);
    }

    // Writes a local file of ATamanho pseudo-random bytes and returns its path. A file of the same
    // name from an earlier test is truncated and replaced. The QFile closes when the function
    // returns, so the caller sees the complete content.
    QString Arquivo(const QString &ANome, qint64 ATamanho)
    {
        const QString Caminho = FDir.filePath(u"local/"_s + ANome);
        QDir().mkpath(QFileInfo(Caminho).path());
        QByteArray B(ATamanho, Qt::Uninitialized);
        // The size is the seed: equal sizes give equal bytes in every run, while the two archives
        // of one delivery have different sizes and so different contents.
        QRandomGenerator G(static_cast<quint32>(ATamanho));
        for (qint64 I = 0; I < ATamanho; ++I)
            B[I] = static_cast<char>(G.generate() & 0xFF);
        QFile F(Caminho);
        F.open(QIODevice::WriteOnly);
        F.write(B);
        return Caminho;
    }

    // A file that cannot be opened yields a marker text instead of an empty array, so a missing
    // file is not mistaken for an empty one.
    static QByteArray Ler(const QString &ACaminho)
    {
        QFile F(ACaminho);
        return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray("<ausente>");
    }

    // Hidden files are listed too, because partial uploads have names that start with a dot.
    // Sorting by name lets the result be compared directly with a literal list.
    static QStringList Nomes(const QString &APasta)
    {
        return QDir(APasta).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Rows shared by entregaCompleta and retencaoNoServidor. The row names also become folder
    // names through currentDataTag, so they must stay valid in a path.
    void Servidores()
    {
        QTest::addColumn<TServidor>("servidor");
        // FTPS transfers are not among the rows: pyftpdlib 1.5.7 drops the
        // TLS data connection that libcurl 7.88 secures right after EPSV
        // (curl -T fails the same way), so only its control channel is
        // exercised (certificate, login and missing-TLS cases below).
        QTest::newRow("ftp-sem-tls-consentido") << TServidor::FtpSemTls;
        QTest::newRow("sftp-chave-openssh") << TServidor::SftpChave;
        QTest::newRow("sftp-senha") << TServidor::SftpSenha;
    }

private slots:
    // The order matters: the CA must exist before it can issue the certificate, and the
    // certificate before the FTPS server can start with it.
    void initTestCase()
    {
        QVERIFY(FDir.isValid());
        FCa = std::make_unique<TCaTeste>();
        QVERIFY2(FCa->Ok(), qPrintable(FCa->Erro()));
        FCert = FCa->EmitirServidor(u"ftp"_s, {u"127.0.0.1"_s, u"localhost"_s});
        QVERIFY(FCert.Ok);
        // A private settings file names the test CA as an extra authority. Without it the FTPS
        // server would be refused for its certificate, and the wrong-password row could never
        // reach the login.
        const QString Ini = FDir.filePath(u"LumivoBackup.ini"_s);
        QVERIFY(FCa->GravarCaExtraNoIni(Ini));
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(Ini);
        TConfiguracaoInstalacao::Recarregar();

        // With a certificate and key the server speaks TLS; the empty options two lines below give
        // the plain one.
        FFtps = std::make_unique<TServidorFtp>(TServidorFtp::TOpcoes{FCert.Certificado, FCert.Chave});
        QVERIFY2(FFtps->Ok(), qPrintable(FFtps->Erro()));
        FFtp = std::make_unique<TServidorFtp>(TServidorFtp::TOpcoes{});
        QVERIFY2(FFtp->Ok(), qPrintable(FFtp->Erro()));
        FSshd = std::make_unique<TServidorSftp>(TServidorSftp::TModo::ChaveOpenSsh);
        QVERIFY2(FSshd->Ok(), qPrintable(FSshd->Erro()));
        FPython = std::make_unique<TServidorSftp>(TServidorSftp::TModo::SenhaPython);
        QVERIFY2(FPython->Ok(), qPrintable(FPython->Erro()));
    }

    // Qt Test calls this before each data row as well, so FLog.first() and FLog.last() refer to
    // the current row alone.
    void init() { FLog.clear(); }

    // Both files of a run arrive byte-identical under their final names in
    // folders that did not exist; nothing partial stays; an earlier archive
    // on the server is untouched; the log names host and folder, never the
    // password; the files come back by download.
    void entregaCompleta_data() { Servidores(); }
    void entregaCompleta()
    {
        QFETCH(TServidor, servidor);
        // The row name keeps the servers apart: the row "sftp-senha" gets .../sftp/sftp-senha/sub
        // pasta.
        const QString Remota = NovaPastaRemota(servidor, QString::fromLatin1(QTest::currentDataTag()));
        const QString Pasta = Local(servidor, Remota);
        QDir().mkpath(Pasta);
        const QByteArray Anterior = "arquivo anterior do servidor";
        {
            QFile F(Pasta + u"/LumivoBackup_2026-12-01_10-00-00.zip"_s);
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write(Anterior);
        }
        // Takes the archive written above with it and leaves the parent level in place. That
        // archive is written again before the second delivery.
        QDir(Pasta).removeRecursively();   // the folder itself must be created
        // 3145745 bytes, an odd number, so the last block of the transfer is a partial one
        // whatever power of two the buffers have.
        const QString Zip = Arquivo(u"LumivoBackup_2026-12-15_10-00-00.zip"_s, 3 * 1024 * 1024 + 17);
        const QString Banco = Arquivo(u"LumivoGBak_2026-12-15_10-00-00.zip"_s, 70001);

        TContaFtp C = Conta(servidor, Remota);
        // The 4 is the destination's number and comes back in the log text "Enviando para FTP 4".
        TEntregaFtp E(C, 4, Registrar());
        QVERIFY2(E.Entregar({Zip, Banco}), qPrintable(TextoLog()));
        // An exact match of the listing, hidden files included, shows both that the two names
        // arrived and that no partial file stayed.
        QCOMPARE(Nomes(Pasta), QStringList({u"LumivoBackup_2026-12-15_10-00-00.zip"_s,
                                            u"LumivoGBak_2026-12-15_10-00-00.zip"_s}));
        QVERIFY(Ler(Pasta + u"/LumivoBackup_2026-12-15_10-00-00.zip"_s) == Ler(Zip));
        QVERIFY(Ler(Pasta + u"/LumivoGBak_2026-12-15_10-00-00.zip"_s) == Ler(Banco));
        QVERIFY2(FLog.first().Mensagem == u"Enviando para FTP 4: 127.0.0.1%1..."_s.arg(Remota), qPrintable(TextoLog()));
        // The key account has no password, so its passphrase is searched instead. An empty search
        // text would be found in any log and fail the check.
        QVERIFY(!TextoLog().contains(C.Senha.isEmpty() ? C.SenhaChave : C.Senha));

        // A second delivery replaces nothing else and keeps the earlier file.
        {
            QFile F(Pasta + u"/LumivoBackup_2026-12-01_10-00-00.zip"_s);
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write(Anterior);
        }
        const QString Zip2 = Arquivo(u"LumivoBackup_2026-12-15_11-00-00.zip"_s, 1000);
        // The same TEntregaFtp is used again, which shows that one object can carry out more than
        // one delivery.
        QVERIFY2(E.Entregar({Zip2}), qPrintable(TextoLog()));
        QCOMPARE(Ler(Pasta + u"/LumivoBackup_2026-12-01_10-00-00.zip"_s), Anterior);

        // From here the client is used directly, without the delivery class, to list, measure and
        // download what was delivered.
        TClienteFtp Cliente(C);
        const QStringList Lista = Cliente.Listar();
        QVERIFY2(Lista.contains(u"LumivoBackup_2026-12-15_11-00-00.zip"_s), qPrintable(Lista.join(u',')));
        QCOMPARE(Cliente.Tamanho(u"LumivoBackup_2026-12-15_10-00-00.zip"_s), QFileInfo(Zip).size());
        const QString Baixado = FDir.filePath(u"baixado.zip"_s);
        Cliente.Baixar(u"LumivoBackup_2026-12-15_10-00-00.zip"_s, Baixado);
        QVERIFY(Ler(Baixado) == Ler(Zip));
    }

    // Each way a connection fails gives its own reason, names the host and
    // leaves the remote folder as it was.
    void falhasDeConexao_data()
    {
        // "caso" picks the server and the altered account field. The test matches the prefixes
        // "senha" and "chave", so the name of a new case decides which branches it takes.
        QTest::addColumn<QString>("caso");
        // The reason travels as an int, so the column needs no metatype for the enum; the test
        // casts the caught reason the same way.
        QTest::addColumn<int>("motivo");
        QTest::addColumn<QString>("trecho");
        QTest::newRow("senha-errada-ftps") << u"senha-ftps"_s << int(EErroFtp::TMotivo::Login) << u"Usuário ou senha"_s;
        QTest::newRow("senha-errada-sftp") << u"senha-sftp"_s << int(EErroFtp::TMotivo::Login) << u"Usuário ou senha"_s;
        QTest::newRow("porta-fechada") << u"porta"_s << int(EErroFtp::TMotivo::Conexao) << u"Não foi possível conectar"_s;
        QTest::newRow("certificado-de-outra-ac") << u"certificado"_s << int(EErroFtp::TMotivo::Certificado)
                                                 << u"não é confiável"_s;
        QTest::newRow("ftp-sem-tls-sem-consentimento") << u"semtls"_s << int(EErroFtp::TMotivo::SemTls)
                                                       << u"não oferece conexão criptografada"_s;
        QTest::newRow("chave-host-nao-aceita") << u"chave-nova"_s << int(EErroFtp::TMotivo::ChaveHostNova)
                                               << u"Testar conexão"_s;
        QTest::newRow("chave-host-diferente") << u"chave-mudou"_s << int(EErroFtp::TMotivo::ChaveHostMudou)
                                              << u"mudou"_s;
    }
    void falhasDeConexao()
    {
        QFETCH(QString, caso);
        QFETCH(int, motivo);
        QFETCH(QString, trecho);
        // FTPS serves the cases "senha-ftps", "porta" and "certificado"; the two conditions below
        // move the others to SFTP or to plain FTP.
        TServidor S = TServidor::Ftps;
        if (caso == u"senha-sftp"_s || caso.startsWith(u"chave"_s))
            S = caso == u"senha-sftp"_s ? TServidor::SftpSenha : TServidor::SftpChave;
        if (caso == u"semtls"_s)
            S = TServidor::FtpSemTls;
        const QString Remota = NovaPastaRemota(S, u"falha-"_s + caso);
        TContaFtp C = Conta(S, Remota);
        // Declared outside the branch that fills them, because the second server has to keep
        // running until the upload below has been tried.
        std::unique_ptr<TCaTeste> OutraAc;
        std::unique_ptr<TServidorFtp> OutroServidor;
        if (caso.startsWith(u"senha"_s))
            C.Senha = u"errada"_s;
        else if (caso == u"porta"_s)
            C.Porta = TServidorSmtp::PortaFechada();
        else if (caso == u"semtls"_s)
            C.Inseguro = false;
        else if (caso == u"chave-nova"_s)
            C.ChaveHost.clear();
        else if (caso == u"chave-mudou"_s)
            C.ChaveHost = u"SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"_s;
        else if (caso == u"certificado"_s) {
            // The certificate covers the right address, so the name matches and only the issuer,
            // which is not in the settings file, can be the cause of the refusal.
            OutraAc = std::make_unique<TCaTeste>(u"Outra AC"_s);
            const auto Cert = OutraAc->EmitirServidor(u"outro"_s, {u"127.0.0.1"_s});
            QVERIFY(Cert.Ok);
            OutroServidor = std::make_unique<TServidorFtp>(TServidorFtp::TOpcoes{Cert.Certificado, Cert.Chave});
            QVERIFY(OutroServidor->Ok());
            C.Porta = OutroServidor->Porta();
        }
        const QString Zip = Arquivo(u"LumivoBackup_2026-12-15_12-00-00.zip"_s, 5000);
        TClienteFtp Cliente(C);
        Cliente.DefinirLimites(10, 10);
        try {
            // Enviar reports failure by throwing EErroFtp. If it returns, QFAIL ends the test
            // before the checks in the handler are skipped unnoticed.
            Cliente.Enviar(Zip, QFileInfo(Zip).fileName());
            QFAIL("o envio deveria falhar");
        } catch (const EErroFtp &E) {
            QVERIFY2(int(E.Motivo()) == motivo, qPrintable(E.Mensagem()));
            QVERIFY2(E.Mensagem().contains(trecho), qPrintable(E.Mensagem()));
            QVERIFY2(E.Mensagem().contains(u"127.0.0.1"_s), qPrintable(E.Mensagem()));
            QVERIFY(!E.Mensagem().contains(TServidorFtp::KSenha) && !E.Mensagem().contains(TServidorSftp::KSenha));
            if (caso.startsWith(u"chave"_s)) {
                // The client keeps the key the server presented even though it refused the
                // connection, and the message shows it too, so the user can compare it before
                // accepting.
                QCOMPARE(Cliente.ChaveVista(), FSshd->ImpressaoDigital());
                QVERIFY(E.Mensagem().contains(FSshd->ImpressaoDigital()));
            }
        }
        // The folder was never created by the test, so finding it would mean the client changed
        // the server before it noticed the failure.
        QVERIFY(!QFileInfo::exists(Local(S, Remota)));
    }

    // A server that dies half-way through the upload: the destination
    // fails, nothing is under the final name, the earlier archive stays.
    void envioCortado()
    {
        // No certificate and no key, so this is a plain server. The file sent below has 2097152
        // bytes, eight times the 262144 set here, so the upload cannot complete before the cut.
        TServidorFtp Servidor({{}, {}, 256 * 1024});
        QVERIFY2(Servidor.Ok(), qPrintable(Servidor.Erro()));
        QDir().mkpath(Servidor.Raiz() + u"/bk"_s);
        {
            QFile F(Servidor.Raiz() + u"/bk/LumivoBackup_2026-12-14_10-00-00.zip"_s);
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write("bom");
        }
        // Conta fills in the port of the shared plain server, replaced on the next line. User and
        // password are constants of TServidorFtp and hold for this server too. Files are reached
        // through Servidor.Raiz(), since Local would point into the shared server's folder.
        TContaFtp C = Conta(TServidor::FtpSemTls, u"bk"_s);
        C.Porta = Servidor.Porta();
        const QString Zip = Arquivo(u"LumivoBackup_2026-12-15_10-00-00.zip"_s, 2 * 1024 * 1024);
        TEntregaFtp E(C, 2, Registrar());
        E.DefinirLimites(10, 10);
        // Unlike TClienteFtp::Enviar, which throws, Entregar returns false and leaves the reason
        // in the log.
        QVERIFY(!E.Entregar({Zip}));
        // The error must be the last entry, and its text starts with the destination number given
        // to the constructor, here 2.
        QCOMPARE(FLog.last().Nivel, u"ERRO"_s);
        QVERIFY2(FLog.last().Mensagem.startsWith(u"Destino 2: "_s), qPrintable(TextoLog()));
        QVERIFY(!QFileInfo::exists(Servidor.Raiz() + u"/bk/LumivoBackup_2026-12-15_10-00-00.zip"_s));
        QCOMPARE(Ler(Servidor.Raiz() + u"/bk/LumivoBackup_2026-12-14_10-00-00.zip"_s), QByteArray("bom"));
    }

    // The server's disk (a small tmpfs) fills up: the destination fails
    // with the server's reply.
    void discoCheio()
    {
        // Mounting needs rights that a normal account lacks, so the test is skipped there instead
        // of failing.
        if (!TServidorFtp::DiscoPequenoDisponivel())
            QSKIP("montar um tmpfs exige root e um espaço de montagem próprio");
        TServidorFtp::TOpcoes O;
        // A quarter of the 2 MiB file sent below, so the disk is full long before the upload ends.
        O.DiscoKb = 512;
        TServidorFtp Servidor(O);
        QVERIFY2(Servidor.Ok(), qPrintable(Servidor.Erro()));
        TContaFtp C = Conta(TServidor::FtpSemTls, u"bk"_s);
        C.Porta = Servidor.Porta();
        const QString Zip = Arquivo(u"LumivoBackup_2026-12-15_10-00-00.zip"_s, 2 * 1024 * 1024);
        TEntregaFtp E(C, 1, Registrar());
        E.DefinirLimites(10, 10);
        QVERIFY(!E.Entregar({Zip}));
        // pyftpdlib answers a write error with 426 and closes the data
        // connection; depending on which the client sees first, the entry
        // carries that reply or the broken send.
        const QString &M = FLog.last().Mensagem;
        QVERIFY2(FLog.last().Nivel == u"ERRO"_s
                     && M.contains(u"Envio de LumivoBackup_2026-12-15_10-00-00.zip falhou em 127.0.0.1/bk"_s)
                     && (M.contains(u"resposta do servidor: 426"_s) || M.contains(u"Send failure"_s)),
                 qPrintable(TextoLog()));
        QVERIFY(!QFileInfo::exists(Servidor.Raiz() + u"/bk/LumivoBackup_2026-12-15_10-00-00.zip"_s));
    }

    // Retention on the server keeps the newest archives, this run's
    // included, and never touches a user's file, a database archive or a
    // name with an impossible date; partial uploads of earlier runs go.
    void retencaoNoServidor_data() { Servidores(); }
    void retencaoNoServidor()
    {
        QFETCH(TServidor, servidor);
        // The prefix "ret-" separates these folders from those of entregaCompleta, which uses the
        // same rows and would otherwise leave its archives here.
        const QString Remota = NovaPastaRemota(servidor, u"ret-"_s + QString::fromLatin1(QTest::currentDataTag()));
        const QString Pasta = Local(servidor, Remota);
        QDir().mkpath(Pasta);
        // Four archives with valid dates come first. The rest must not count as archives: month 13
        // with day 40, a name without a date, a database archive, a spreadsheet and a partial
        // upload.
        const QStringList Existentes = {
            u"LumivoBackup_2026-12-10_10-00-00.zip"_s, u"LumivoBackup_2026-12-11_10-00-00.zip"_s,
            u"LumivoBackup_2026-12-12_10-00-00.zip"_s, u"LumivoBackup_2026-12-13_10-00-00.zip"_s,
            u"LumivoBackup_2026-13-40_10-00-00.zip"_s, u"LumivoBackup_do_usuario.zip"_s,
            u"LumivoGBak_2026-12-10_10-00-00.zip"_s, u"planilha.xlsx"_s,
            u".LumivoBackup_2026-12-12_10-00-00.zip.parcial"_s};
        for (const QString &N : Existentes) {
            QFile F(Pasta + u'/' + N);
            QVERIFY(F.open(QIODevice::WriteOnly));
            F.write("x");
        }
        // This run's archive carries a time stamp older than a kept one (a
        // clock set back): it stays all the same.
        const QString Atual = Arquivo(u"LumivoBackup_2026-12-11_09-00-00.zip"_s, 10);
        TContaFtp C = Conta(servidor, Remota);
        TEntregaFtp E(C, 1, Registrar());
        QVERIFY2(E.Entregar({Atual}), qPrintable(TextoLog()));
        // With the new file there are five dated archives and the limit is 3. By date alone the
        // 13th, the 12th and 10:00 on the 11th would stay. The current archive, 09:00 on the 11th,
        // is protected by name and takes one of the three places, so 10:00 on the 11th goes along
        // with the 10th.
        E.AplicarRetencao(3, QFileInfo(Atual).fileName());
        // The hidden .parcial file is missing from this list although Nomes shows hidden files: it
        // has to be gone by now.
        QCOMPARE(Nomes(Pasta), QStringList({u"LumivoBackup_2026-12-11_09-00-00.zip"_s,
                                            u"LumivoBackup_2026-12-12_10-00-00.zip"_s,
                                            u"LumivoBackup_2026-12-13_10-00-00.zip"_s,
                                            u"LumivoBackup_2026-13-40_10-00-00.zip"_s,
                                            u"LumivoBackup_do_usuario.zip"_s,
                                            u"LumivoGBak_2026-12-10_10-00-00.zip"_s, u"planilha.xlsx"_s}));
        // Only RETENCAO entries are collected, in log order, so the check also fixes that the
        // older archive is removed first and that nothing else is reported as removed.
        QStringList Removidos;
        for (const TLinha &L : std::as_const(FLog))
            if (L.Categoria == u"RETENCAO"_s)
                Removidos << L.Mensagem;
        QCOMPARE(Removidos, QStringList({u"Backup antigo removido: LumivoBackup_2026-12-10_10-00-00.zip"_s,
                                         u"Backup antigo removido: LumivoBackup_2026-12-11_10-00-00.zip"_s}));
    }

    // Settings that would change what the address or a command means, or
    // point at a missing key file, are refused before any connection.
    void contaInvalida_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("porta");
        QTest::addColumn<QString>("pasta");
        QTest::addColumn<QString>("chave");
        QTest::addColumn<QString>("trecho");
        QTest::newRow("sem-host") << u""_s << 21 << u"/bk"_s << u""_s << u"Servidor não informado"_s;
        // In a URL the slash would end the host and the @ would set off a user name, so the
        // connection could go somewhere other than the text suggests.
        QTest::newRow("host-com-caminho") << u"a.com/x@b"_s << 21 << u"/bk"_s << u""_s << u"Servidor inválido"_s;
        // 70000 lies above 65535, the highest TCP port.
        QTest::newRow("porta-alta") << u"a.com"_s << 70000 << u"/bk"_s << u""_s << u"Porta inválida"_s;
        QTest::newRow("sem-pasta") << u"a.com"_s << 21 << u""_s << u""_s << u"Pasta remota não informada"_s;
        // FTP commands end with CR LF, so this folder name would end its own command and send DELE
        // x as the next one.
        QTest::newRow("pasta-com-quebra") << u"a.com"_s << 21 << u"/bk\r\nDELE x"_s << u""_s << u"não permitidos"_s;
        QTest::newRow("chave-inexistente") << u"a.com"_s << 22 << u"/bk"_s << u"/nao/existe/id"_s
                                           << u"Arquivo de chave não encontrado"_s;
    }
    void contaInvalida()
    {
        QFETCH(QString, host);
        QFETCH(int, porta);
        QFETCH(QString, pasta);
        QFETCH(QString, chave);
        QFETCH(QString, trecho);
        TContaFtp C;
        C.Host = host;
        C.Porta = porta;
        C.Pasta = pasta;
        // Only the last row has a key file, so only that one is checked as an SFTP account.
        C.Sftp = !chave.isEmpty();
        C.ArquivoChave = chave;
        QVERIFY2(C.Invalidez().contains(trecho), qPrintable(C.Invalidez()));
        TEntregaFtp E(C, 1, Registrar());
        QVERIFY(!E.Entregar({Arquivo(u"x.zip"_s, 3)}));
    }
};

// Supplies a main with a QCoreApplication and no GUI. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstDestinoFtp)
#include "tst_destinoftp.moc"
