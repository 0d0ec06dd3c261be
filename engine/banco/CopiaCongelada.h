#pragma once

#include "engine/banco/CopiaConsistente.h"

#include <QString>
#include <QtGlobal>

// The working copy of the database held still while gbak dumps it, so that
// the run's archive can read it at the same time. gbak attaches to the copy
// and writes into it (its transaction, the header page); with the copy in
// backup mode those writes go to a delta file beside it and its own file
// stays as it was, except the header page, which the fix-up at the end
// (nbackup -F) puts back in the normal state. The delta is then dropped: the
// copy is what it was when the dump began.
class TCopiaCongelada
{
public:
    // The bytes at the start of the copy that are final only after
    // Descongelar: they hold the header page whatever the page size (at
    // most 32 KiB).
    static constexpr qint64 KInicioVariavel = 65536;

    // The delta file the database engine writes while the copy is frozen.
    static QString Delta(const QString &ACopia);

    enum class TEstado
    {
        Normal,    // not in backup mode (nothing was done; AMotivo says why)
        Congelada, // in backup mode, its delta beside it: Descongelar after the dump
        Incerta,   // backup mode asked for and not confirmed: Descongelar after the
                   // dump, and the copy is read only once that succeeded
    };
    // Puts the copy (a local file, opened by the embedded engine with the
    // credentials of ABanco) in backup mode. A database that names a delta
    // file of its own is left alone (its backup mode would write where that
    // name points, maybe the live database's delta). A leftover delta of the
    // copy is removed first.
    static TEstado Congelar(const QString &ACopia, const TBancoErp &ABanco, QString &AMotivo);
    // Ends the backup mode without merging the delta (nbackup -F) and removes
    // the delta. False, with the reason in AErro, when the fix-up failed: the
    // copy's header is then not usable.
    static bool Descongelar(const QString &ANbackup, const QString &ACopia, const TBancoErp &ABanco,
                            QString &AErro);
};
