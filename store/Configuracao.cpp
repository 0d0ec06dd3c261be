/*
 * Turns the store's row sets into the plain settings structs that the rest of the program reads.
 * Each builder wraps one row in a TLeitor, which fetches a column by name and falls back to an
 * empty text, 0 or off when the row, the column or the value is missing. No state is kept between
 * calls. DeConjuntos joins the settings row and the destinations; the builders for groups,
 * folders, documents and schedule rows stand alone, and their caller puts the results together.
 */
#include "store/Configuracao.h"

#include "store/RowSet.h"

using namespace Qt::StringLiterals;

namespace {

// Reads row ALinha of a set by column; a column the set does not have reads
// as null (sets built by hand carry only some columns).
class TLeitor
{
public:
    // Keeps a reference to the set, not a copy, so the set must outlive the reader. That holds
    // here because each reader is a local of a function that received the set as a parameter.
    TLeitor(const TRowSet &ASet, int ALinha) : FSet(ASet), FLinha(ALinha) {}

    QVariant Valor(const QString &AColuna) const
    {
        // The row bounds are tested first, so row 0 of an empty set reads as null instead of
        // reaching ValorLinha.
        if (FLinha < 0 || FLinha >= FSet.RecordCount() || !FSet.TemColuna(AColuna))
            return QVariant();
        return FSet.ValorLinha(FLinha, AColuna);
    }
    QString Texto(const QString &AColuna) const
    {
        const QVariant V = Valor(AColuna);
        return V.isNull() ? QString() : V.toString();
    }
    // A null or a text that is not a number gives 0. A caller that must tell a missing value from
    // a stored 0 has to go through Valor, as LerGeral does for the shares.
    int Inteiro(const QString &AColuna) const
    {
        bool Ok = false;
        const int R = Valor(AColuna).toInt(&Ok);
        return Ok ? R : 0;
    }
    // Flags: "S" is on; CHAR(1) padding is ignored.
    bool Sinal(const QString &AColuna) const { return Texto(AColuna).trimmed() == u"S"_s; }

private:
    const TRowSet &FSet;
    int FLinha;
};

} // namespace

namespace TLeituraConfiguracao {

// With an empty set the texts become empty, the numbers 0 and the ordinary flags off, while the
// size check comes out on and its two shares keep what C already holds.
void LerGeral(const TRowSet &AConfig, TConfiguracao &C)
{
    const TLeitor L(AConfig, 0);
    C.NomeEmpresa = L.Texto(u"NOME_EMPRESA"_s);
    C.CnpjEmpresa = L.Texto(u"CNPJ_EMPRESA"_s);
    C.GbakPath = L.Texto(u"GBAK_PATH"_s);
    C.GbakHost = L.Texto(u"GBAK_HOST"_s);
    C.GbakPorta = L.Inteiro(u"GBAK_PORTA"_s);
    C.GbakBancoPath = L.Texto(u"GBAK_BANCO_PATH"_s);
    C.GbakUsuario = L.Texto(u"GBAK_USUARIO"_s);
    C.GbakSenha = L.Texto(u"GBAK_SENHA"_s);
    C.CopiaConsistente = L.Sinal(u"COPIA_CONSISTENTE"_s);
    C.TestarRestauracao = L.Sinal(u"TESTAR_RESTAURACAO"_s);
    C.CriptografarBackup = L.Sinal(u"CRIPTOGRAFAR_BACKUP"_s);
    C.SenhaBackup = L.Texto(u"SENHA_BACKUP"_s);
    C.PastaTemp = L.Texto(u"PASTA_TEMP"_s);
    C.ManterBackupsQtd = L.Inteiro(u"MANTER_BACKUPS_QTD"_s);
    C.VerificarZip = L.Sinal(u"VERIFICAR_ZIP"_s);
    C.MissedBackup = L.Sinal(u"MISSED_BACKUP"_s);
    C.AlertaDiasSemBackup = L.Inteiro(u"ALERTA_DIAS_SEM_BACKUP"_s);
    C.EmailAtivo = L.Sinal(u"EMAIL_ATIVO"_s);
    C.EmailSmtp = L.Texto(u"EMAIL_SMTP"_s);
    C.EmailPorta = L.Texto(u"EMAIL_PORTA"_s);
    C.EmailSsl = L.Sinal(u"EMAIL_SSL"_s);
    C.EmailUsuario = L.Texto(u"EMAIL_USUARIO"_s);
    C.EmailSenha = L.Texto(u"EMAIL_SENHA"_s);
    C.EmailRemetente = L.Texto(u"EMAIL_REMETENTE"_s);
    C.EmailDestinatario = L.Texto(u"EMAIL_DESTINATARIO"_s);
    C.RclonePath = L.Texto(u"RCLONE_PATH"_s);
    C.RcloneNomeCliente = L.Texto(u"RCLONE_NOME_CLIENTE"_s);
    C.RcloneRemote = L.Texto(u"RCLONE_REMOTE"_s);
    // The size check is on unless switched off ("N"); a missing share keeps
    // its default.
    const QVariant Ativa = L.Valor(u"ANOMALIA_ATIVA"_s);
    // Sinal would read a missing column as off, so the test is turned round: null, "S" or another
    // text means on, and only "N", padding ignored, means off.
    C.AnomaliaAtiva = Ativa.isNull() || Ativa.toString().trimmed() != u"N"_s;
    const QVariant Grupo = L.Valor(u"ANOMALIA_PCT_GRUPO"_s);
    // A stored share is held within 0 to 100: 150 becomes 100 and -5 becomes 0.
    if (!Grupo.isNull())
        C.AnomaliaPctGrupo = qBound(0, Grupo.toInt(), 100);
    const QVariant Total = L.Valor(u"ANOMALIA_PCT_TOTAL"_s);
    if (!Total.isNull())
        C.AnomaliaPctTotal = qBound(0, Total.toInt(), 100);
    C.UrlMonitoramento = L.Texto(u"URL_MONITORAMENTO"_s).trimmed();
}

QList<TDestinoConfig> LerDestinos(const TRowSet &ADestinos)
{
    QList<TDestinoConfig> R;
    for (int I = 0; I < ADestinos.RecordCount(); ++I) {
        const TLeitor L(ADestinos, I);
        TDestinoConfig D;
        // With rows on, off, on, the last one gets 3 and not 2, so switching a row off does not
        // renumber the others.
        D.Numero = I + 1;
        D.Ativo = L.Sinal(u"ATIVO"_s);
        D.Tipo = L.Texto(u"TIPO"_s);
        D.Caminho = L.Texto(u"CAMINHO"_s).trimmed();
        D.FtpHost = L.Texto(u"FTP_HOST"_s);
        D.FtpPorta = L.Inteiro(u"FTP_PORTA"_s);
        D.FtpUsuario = L.Texto(u"FTP_USUARIO"_s);
        D.FtpSenha = L.Texto(u"FTP_SENHA"_s);
        D.FtpPasta = L.Texto(u"FTP_PASTA"_s);
        D.FtpSftp = L.Sinal(u"FTP_SFTP"_s);
        D.FtpInseguro = L.Sinal(u"FTP_INSEGURO"_s);
        D.FtpChaveHost = L.Texto(u"FTP_CHAVE_HOST"_s);
        D.FtpArquivoChave = L.Texto(u"FTP_ARQUIVO_CHAVE"_s);
        D.FtpSenhaChave = L.Texto(u"FTP_SENHA_CHAVE"_s);
        R << D;
    }
    return R;
}

// Pastas stays empty, because the folders come from another set through LerPastas. A row number
// outside the set gives Id 0, no name and inactive.
TGrupoConfig LerGrupo(const TRowSet &AGrupos, int ALinha)
{
    const TLeitor L(AGrupos, ALinha);
    TGrupoConfig G;
    G.Id = L.Inteiro(u"ID"_s);
    G.Nome = L.Texto(u"NOME"_s);
    G.Ativo = L.Sinal(u"ATIVO"_s);
    return G;
}

QList<TPastaConfig> LerPastas(const TRowSet &APastas)
{
    QList<TPastaConfig> R;
    for (int I = 0; I < APastas.RecordCount(); ++I) {
        const TLeitor L(APastas, I);
        // Filled by position, so the values must follow the field order of TPastaConfig; two
        // swapped texts or flags would still compile.
        R << TPastaConfig{L.Texto(u"CAMINHO"_s), L.Texto(u"FILTRO_EXTENSAO"_s).trimmed(),
                          L.Sinal(u"INCLUIR_SUBPASTAS"_s), L.Sinal(u"ATIVO"_s)};
    }
    return R;
}

QList<TDocFiscalConfig> LerDocsFiscais(const TRowSet &ADocs)
{
    QList<TDocFiscalConfig> R;
    for (int I = 0; I < ADocs.RecordCount(); ++I) {
        const TLeitor L(ADocs, I);
        R << TDocFiscalConfig{L.Texto(u"TIPO"_s), L.Texto(u"CAMINHO"_s).trimmed(), L.Sinal(u"ATIVO"_s)};
    }
    return R;
}

// Day, hour and minute are passed on as read, with no range check, and a missing one becomes 0.
TAgendamentoConfig LerAgendamento(const TRowSet &AAgendamentos, int ALinha)
{
    const TLeitor L(AAgendamentos, ALinha);
    return {L.Texto(u"ATIVO"_s) == u"S"_s, L.Inteiro(u"DIA_SEMANA"_s), L.Inteiro(u"HORA"_s), L.Inteiro(u"MINUTO"_s)};
}

TConfiguracao DeConjuntos(const TRowSet &AConfig, const TRowSet &ADestinos)
{
    TConfiguracao C;
    LerGeral(AConfig, C);
    C.Destinos = LerDestinos(ADestinos);
    return C;
}

} // namespace TLeituraConfiguracao
