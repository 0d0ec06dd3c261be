#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

// Where the ERP database lives and how to reach it, as the dump reaches it.
struct TBancoErp
{
    QString Banco;     // the database file (GBAK_BANCO_PATH); the copy always reads this file
    QString Host;      // empty: the file is opened by the embedded engine
    int Porta = 3050;
    QString Usuario;
    QString Senha;     // handed to the child programs through their environment only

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
    QString Erro;               // why nothing was copied (empty when Copiado)
};

// Copies the ERP database file into a working folder so that the copy opens
// as a consistent database although the ERP may be writing: the database is
// put in backup mode (nbackup -L: its file stops changing, writes go to a
// delta file), the file is copied, backup mode is ended (nbackup -N, on every
// path once the lock was asked for) and the copy is fixed up (nbackup -F).
// When the lock cannot be taken (no user, the tool missing, the server
// refusing) a plain copy is made and reported as such.
class TCopiaConsistente
{
public:
    static constexpr const char *KMsgBloqueado = "Banco bloqueado para cópia consistente.";
    static constexpr const char *KMsgLiberado = "Banco liberado.";
    static constexpr const char *KMsgSemBloqueio = "Cópia do banco feita sem bloqueio: pode estar inconsistente.";

    // ANbackup: the nbackup program (a path, or a bare name looked up in PATH).
    // ADestino must not exist or be a file the caller may replace; it is never
    // the database file itself. Throws nothing: errors are in the result and
    // in the log.
    static TResultadoCopiaBanco Copiar(const TBancoErp &ABanco, const QString &ANbackup, const QString &ADestino,
                                       const std::atomic<bool> *AInterromper, const TRegistroLog &ALog);

    // nbackup next to the given gbak (same folder, ".exe" kept on Windows);
    // empty when AGbak is empty.
    static QString NbackupAoLadoDe(const QString &AGbak);

    // Time limit of each nbackup call (the merge of a large delta included).
    static constexpr int KLimiteNbackupMs = 1800000;
};
