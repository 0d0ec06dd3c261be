#pragma once

#include <QList>
#include <QString>

class TRowSet;

// The settings as the engine, the scheduler, the e-mail and the CRM read
// them: built once by the store from its row sets, protected passwords
// already opened. Texts are kept as stored (readers trim where they always
// did); flags are true only for "S". Column names live only in the store.

// One row of the destination set, in the set's order.
struct TDestinoConfig
{
    int Numero = 0;          // 1-based position in the set, inactive rows counted
    bool Ativo = false;
    QString Tipo;            // stored kind code, as written
    QString Caminho;         // trimmed
    QString FtpHost;
    int FtpPorta = 0;
    QString FtpUsuario;
    QString FtpSenha;
    QString FtpPasta;
    bool FtpSftp = false;
    bool FtpInseguro = false;    // plain FTP accepted when the server offers no TLS
    QString FtpChaveHost;        // accepted SFTP host key, "SHA256:<base64>"
    QString FtpArquivoChave;     // private key file for SFTP (empty: password login)
    QString FtpSenhaChave;       // its passphrase, opened
};

// A folder of a group.
struct TPastaConfig
{
    QString Caminho;         // as stored
    QString Filtro;          // trimmed extension patterns, ";"-separated
    bool Subpastas = false;
    bool Ativo = false;
};

// A folder group, in the order of the group set (by name).
struct TGrupoConfig
{
    int Id = 0;
    QString Nome;
    bool Ativo = false;
    QList<TPastaConfig> Pastas;
};

// A fiscal-document folder.
struct TDocFiscalConfig
{
    QString Tipo;            // "NFE", "NFSE", "CTE", "MDFE"
    QString Caminho;         // trimmed
    bool Ativo = false;
};

// One schedule row.
struct TAgendamentoConfig
{
    bool Ativo = false;
    int DiaSemana = 0;
    int Hora = 0;
    int Minuto = 0;
};

struct TConfiguracao
{
    QString NomeEmpresa;
    QString CnpjEmpresa;

    // Database and its dump
    QString GbakPath;
    QString GbakHost;
    int GbakPorta = 0;
    QString GbakBancoPath;
    QString GbakUsuario;
    QString GbakSenha;
    bool CopiaConsistente = false;
    bool TestarRestauracao = false;

    // Archive encryption (AES-256); the password already opened
    bool CriptografarBackup = false;
    QString SenhaBackup;

    // Run
    QString PastaTemp;
    int ManterBackupsQtd = 0;
    bool VerificarZip = false;
    bool MissedBackup = false;
    int AlertaDiasSemBackup = 0;

    // E-mail alert
    bool EmailAtivo = false;
    QString EmailSmtp;
    QString EmailPorta;      // text as stored: the sender reads its own default
    bool EmailSsl = false;
    QString EmailUsuario;
    QString EmailSenha;
    QString EmailRemetente;
    QString EmailDestinatario;

    // Cloud (rclone)
    QString RclonePath;
    QString RcloneNomeCliente;
    QString RcloneRemote;

    // Size check of a run (a missing value keeps these defaults) and the
    // outside monitor's address (protected in the store, opened here;
    // empty: no pings)
    bool AnomaliaAtiva = true;
    int AnomaliaPctGrupo = 50;
    int AnomaliaPctTotal = 70;
    QString UrlMonitoramento;

    QList<TDestinoConfig> Destinos;
    QList<TGrupoConfig> Grupos;
    QList<TDocFiscalConfig> DocsFiscais;
};

// Builders over the store's row sets (the sets' cursors are not moved).
namespace TLeituraConfiguracao {
// The settings row (first row; an empty set gives the defaults).
void LerGeral(const TRowSet &AConfig, TConfiguracao &AConfiguracao);
QList<TDestinoConfig> LerDestinos(const TRowSet &ADestinos);
TGrupoConfig LerGrupo(const TRowSet &AGrupos, int ALinha);
QList<TPastaConfig> LerPastas(const TRowSet &APastas);
QList<TDocFiscalConfig> LerDocsFiscais(const TRowSet &ADocs);
TAgendamentoConfig LerAgendamento(const TRowSet &AAgendamentos, int ALinha);
// The settings row and the destinations alone (no groups, no documents).
TConfiguracao DeConjuntos(const TRowSet &AConfig, const TRowSet &ADestinos);
} // namespace TLeituraConfiguracao
