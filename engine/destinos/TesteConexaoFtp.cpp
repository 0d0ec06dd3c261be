/*
 * Tests an FTP or SFTP account by using it, and collects the steps for the user to read.
 * TestarConexaoFtp logs in without a folder, then lists the configured folder, writes a small file
 * there and deletes it. A failed step ends the test, except a failed listing, which is left for
 * the write to settle. Detalhar and Orientacao turn each EErroFtp into text, and its reason is
 * kept in the result so that the caller can react to a refused host key.
 */
#include "engine/destinos/TesteConexaoFtp.h"

#include <QDateTime>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

using TMotivo = EErroFtp::TMotivo;

namespace {

// What the user should look at for a failure of the first step.
QString Orientacao(TMotivo AMotivo)
{
    switch (AMotivo) {
    case TMotivo::Conexao:
        return u"Conexão recusada ou servidor inacessível: confira o endereço, a porta e o tipo (FTP ou SFTP)."_s;
    case TMotivo::Login:
        return u"Senha incorreta: o servidor recusou o usuário, a senha ou a chave."_s;
    case TMotivo::Certificado:
        return u"O certificado do servidor não é confiável: ele não foi emitido por uma autoridade conhecida "
               "ou não corresponde ao endereço."_s;
    case TMotivo::SemTls:
        return u"O servidor não oferece criptografia (TLS)."_s;
    case TMotivo::ChaveHostNova:
        return u"A chave do servidor SFTP ainda não foi aceita."_s;
    case TMotivo::ChaveHostMudou:
        return u"A chave do servidor mudou desde que foi aceita: pode ser outro servidor se passando por ele."_s;
    case TMotivo::Interrompido:
        return u"Teste interrompido."_s;
    default:
        // Empty tells Detalhar that the reason alone gives no advice, so that it uses the step's
        // own context.
        return {};
    }
}

// Advice comes first and the error's own message last. The advice for the reason wins over
// AContexto, so a connection lost during the write is reported as such and not as a folder without
// write permission.
QString Detalhar(const EErroFtp &AErro, const QString &AContexto = {})
{
    QString T = Orientacao(AErro.Motivo());
    if (T.isEmpty())
        T = AContexto;
    return T.isEmpty() ? AErro.Mensagem() : T + u' ' + AErro.Mensagem();
}

} // namespace

QString TResultadoTesteFtp::Texto() const
{
    QStringList L;
    for (const TPassoTesteFtp &P : Passos)
        L << (P.Ok ? u"✔ "_s : u"✖ "_s) + P.Descricao + (P.Detalhe.isEmpty() ? QString() : u": "_s + P.Detalhe);
    return L.join(u'\n');
}

TResultadoTesteFtp TestarConexaoFtp(const TContaFtp &AConta, const std::atomic<bool> *AInterromper, int AConexaoSeg,
                                    int ASemDadosSeg)
{
    TResultadoTesteFtp R;
    const QString Invalidez = AConta.Invalidez();
    if (!Invalidez.isEmpty()) {
        // Nothing is contacted for an invalid account, and Motivo keeps its default Outro.
        R.Passos.append({u"Configuração"_s, false, Invalidez});
        return R;
    }

    // Step 1 in the login folder: a folder that does not exist yet is no
    // failure of the connection.
    TContaFtp Entrada = AConta;
    // Only the copy loses its folder; AConta still has it for the steps below.
    Entrada.Pasta.clear();
    const QString Servidor = u"%1:%2"_s.arg(AConta.Host).arg(AConta.PortaEfetiva());
    TPassoTesteFtp Passo{u"Conexão e login em "_s + Servidor, false, {}};
    try {
        TClienteFtp Cliente(Entrada, AInterromper);
        Cliente.DefinirLimites(AConexaoSeg, ASemDadosSeg);
        // The inner try reads the key the server showed while Cliente still exists, since the
        // outer handler runs after it is destroyed. The bare throw passes the same error on to
        // that handler.
        try {
            Cliente.Listar();
        } catch (const EErroFtp &) {
            R.ChaveVista = Cliente.ChaveVista();
            throw;
        }
        R.ChaveVista = Cliente.ChaveVista();
        Passo.Ok = true;
        Passo.Detalhe = AConta.Sftp ? u"conectado por SFTP (chave do servidor %1)"_s.arg(R.ChaveVista)
                                    : (AConta.Inseguro ? u"conectado por FTP"_s : u"conectado por FTP com TLS"_s);
        R.Passos.append(Passo);
    } catch (const EErroFtp &E) {
        R.Motivo = E.Motivo();
        Passo.Detalhe = Detalhar(E);
        R.Passos.append(Passo);
        return R;
    }

    const QString Pasta = AConta.Descricao();
    // This second client has the folder set and serves the listing, the write and the deletion, so
    // all three act on the same place.
    TClienteFtp Cliente(AConta, AInterromper);
    Cliente.DefinirLimites(AConexaoSeg, ASemDadosSeg);
    bool PastaExistia = true;
    Passo = {u"Listagem da pasta "_s + Pasta, false, {}};
    try {
        const qsizetype N = Cliente.Listar().size();
        Passo.Ok = true;
        Passo.Detalhe = N == 1 ? u"1 item"_s : u"%1 itens"_s.arg(N);
        R.Passos.append(Passo);
    } catch (const EErroFtp &E) {
        // An interruption says nothing about the folder, so it ends the test here and does not
        // count as a missing folder.
        if (E.Motivo() == TMotivo::Interrompido) {
            R.Motivo = E.Motivo();
            Passo.Detalhe = Detalhar(E);
            R.Passos.append(Passo);
            return R;
        }
        // Missing or unreadable: the write below tells which (the backup
        // creates missing folders).
        PastaExistia = false;
    }

    // A random 32-bit number as eight hexadecimal digits with leading zeros, for example 0x1a2b as
    // ".lumivo-teste-00001a2b.tmp", so a clash with a file already there is unlikely.
    const QString Nome = u".lumivo-teste-%1.tmp"_s.arg(static_cast<qulonglong>(QRandomGenerator::global()->generate()), 8, 16, QChar(u'0'));
    Passo = {u"Gravação de um arquivo de teste"_s, false, {}};
    try {
        Cliente.EnviarDados(QByteArrayLiteral("Teste de conexão do Lumivo Backup\n"), Nome);
        Passo.Ok = true;
        if (!PastaExistia) {
            // The listing step held back above is added now, ahead of the write step, so the
            // report keeps the order of the test. When the write fails, it does not appear at all.
            R.Passos.append({u"Listagem da pasta "_s + Pasta, true, u"a pasta não existia e foi criada"_s});
        }
        R.Passos.append(Passo);
    } catch (const EErroFtp &E) {
        R.Motivo = E.Motivo();
        Passo.Detalhe = Detalhar(E, u"A pasta não permite gravação (ou não pôde ser criada)."_s);
        R.Passos.append(Passo);
        return R;
    }

    Passo = {u"Exclusão do arquivo de teste"_s, false, {}};
    try {
        Cliente.Apagar(Nome);
        Passo.Ok = true;
        R.Passos.append(Passo);
    } catch (const EErroFtp &E) {
        R.Motivo = E.Motivo();
        // The test file is still on the server at this point, so the text gives its name for the
        // user to remove it by hand.
        Passo.Detalhe = Detalhar(E, u"O arquivo %1 foi gravado mas não pôde ser excluído; a limpeza de backups "
                                    "antigos no servidor também falhará."_s.arg(Nome));
        R.Passos.append(Passo);
        return R;
    }
    // Reached only after the deletion worked; the returns above all leave Ok false.
    R.Ok = true;
    return R;
}
