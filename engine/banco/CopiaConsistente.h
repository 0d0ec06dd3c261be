#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>


// Where the ERP database lives and how to reach it, as the dump reaches it.
struct TConfiguracao;

struct TBancoErp
{
    QString Banco;     // the database file (GBAK_BANCO_PATH); the copy always reads this file
    QString Host;      // empty: the file is opened by the embedded engine
    int Porta = 3050;
    QString Usuario;
    QString Senha;     // handed to the child programs through their environment only
    // How long a backup mode taken by someone else (another installation,
    // the ERP's own tool) is waited for before the run gives up on the copy.
    int EsperaOutroBloqueioMs = 300000;

    // The database of the settings (GBAK_BANCO_PATH, GBAK_HOST, GBAK_PORTA,
    // GBAK_USUARIO, GBAK_SENHA).
    static TBancoErp DaConfiguracao(const TConfiguracao &AConfig);

    // "host/port:file" when a host is set, else the file itself.
    QString Endereco() const;
    // ISC_USER / ISC_PASSWORD for a child's environment.
    QStringList Ambiente() const;
};

// Log entry sink: level, category, message, detail.
using TRegistroLog = std::function<void(const QString &ANivel, const QString &ACategoria,
                                        const QString &AMensagem, const QString &ADetalhe)>;

struct TResultadoCopiaBanco
{
    bool Copiado = false;       // the target holds a complete copy
    bool Bloqueado = false;     // the copy was taken under the backup lock and fixed up
    bool Interrompido = false;  // the interruption flag stopped the copy (target removed)
    bool Liberado = true;       // false only when the lock was taken and could not be released
    bool MesmoArquivo = false;  // the target is the database file itself: nothing was done
    bool OutroProcesso = false; // the database stayed in backup mode held by someone else: nothing was copied
    QString Erro;               // why nothing was copied (empty when Copiado)
};

// Copies the ERP database file into a working folder so that the copy opens
// as a consistent database although the ERP may be writing: the database is
// put in backup mode (nbackup -L: its file stops changing, writes go to a
// delta file), the file is copied, backup mode is ended (nbackup -N, on every
// path once the lock was asked for) and the copy is fixed up (nbackup -F).
// When the lock cannot be taken (no user, the tool missing, the server
// refusing) a plain copy is made and reported as such.
//
// The lock is journalled in the working folder before it is asked for (the
// database's address, guarded by a lock file that dies with this process):
// a lock left behind by a process that was killed holding it is released by
// the next copy, or at start-up, from that journal. A database found in
// backup mode that is not ours is waited for (EsperaOutroBloqueioMs) and,
// when it stays so, is reported and not copied: its file is stalled and a
// plain copy of it does not open.
class TCopiaConsistente
{
public:
    static constexpr const char *KMsgBloqueado = "Banco bloqueado para cópia consistente.";
    static constexpr const char *KMsgLiberado = "Banco liberado.";
    static constexpr const char *KMsgSemBloqueio = "Cópia do banco feita sem bloqueio: pode estar inconsistente.";
    static constexpr const char *KMsgOutroProcesso = "O banco do ERP está em modo de backup por outro processo";
    static constexpr const char *KMsgAguardando = "O banco do ERP está em modo de backup por outro processo; aguardando a liberação.";
    static constexpr const char *KMsgAbandonadoLiberado =
        "Banco do ERP liberado do modo de backup deixado por uma execução interrompida: ";

    // ANbackup: the nbackup program (a path, or a bare name looked up in PATH).
    // ADestino must not exist or be a file the caller may replace; it is never
    // the database file itself. Throws nothing: errors are in the result and
    // in the log.
    static TResultadoCopiaBanco Copiar(const TBancoErp &ABanco, const QString &ANbackup, const QString &ADestino,
                                       const std::atomic<bool> *AInterromper, const TRegistroLog &ALog);

    // Releases (nbackup -N) the backup mode that the journal in APasta says
    // this program took and that no running process holds any more; the
    // credentials of ABanco are used, the address comes from the journal.
    // Logs an AVISO naming the database when it released one.
    static void LiberarBloqueioAbandonado(const QString &APasta, const TBancoErp &ABanco, const QString &ANbackup,
                                          const TRegistroLog &ALog);

    // MON$BACKUP_STATE of the database, read from the database itself:
    // 0 normal, 1 stalled (locked), 2 merge; -1 when it cannot be read
    // (AErro tells why).
    static int EstadoBackup(const TBancoErp &ABanco, QString *AErro = nullptr);

    // Names of the journal of the lock inside the working folder.
    static QString DiarioBloqueio(const QString &APasta);
    static QString TravaDiarioBloqueio(const QString &APasta);

    // nbackup next to the given gbak (same folder, ".exe" kept on Windows);
    // empty when AGbak is empty.
    static QString NbackupAoLadoDe(const QString &AGbak);

    // Clears the backup-mode mark of a copy of the database file (nbackup
    // -F), so that it opens as a normal database; false with the reason in
    // AErro (and AInterrompido set when the run's interruption ended it).
    static bool AjustarCopia(const QString &ANbackup, const QString &ACopia, const QStringList &AAmbiente,
                             QString &AErro, bool *AInterrompido = nullptr);

    // Time limit of each nbackup call (the merge of a large delta included).
    static constexpr int KLimiteNbackupMs = 1800000;
};
