#pragma once

#include <QString>
#include <QStringList>

class TAmbienteEtapa;

// The working files of a run. Each one is written to the journal of the
// working folder before it is created, so that a run cut short leaves a list
// of exactly what the next run may delete. The ERP's own database and the
// files delivered to a destination folder are never deleted.
class TDiarioTrabalho
{
public:
    // Journal of the working files (names only, one a line).
    static const QString KDiario;

    void Definir(const QString &APasta, const QString &ABancoErp);
    const QString &Pasta() const { return FPasta; }

    // Journals ACaminho (a file of the working folder) before it is created.
    void Registrar(const QString &ACaminho);
    // Journals ACaminho, removes a leftover entry of that name and creates it
    // new and owner-only (a link planted there is never followed).
    void Preparar(const QString &ACaminho);
    // Journals the hidden partial copy ACaminho (a full path in a destination
    // folder) before it is created; the run removes it itself, the journal
    // only serves a run that never ended.
    void RegistrarParcial(const QString &ACaminho);
    // A file now in a destination folder: never deleted by Apagar.
    void Entregue(const QString &ACaminho) { FEntregues << ACaminho; }
    bool EhBancoDoErp(const QString &ACaminho) const;

    // Before a run: the leftovers listed by the journal of a run that never
    // ended; its partial copies only when they lie in one of APastasDestino
    // (the configured destination folders) and bear a partial copy's name.
    void LimparSobras(const TAmbienteEtapa &AAmbiente, const QStringList &APastasDestino = {}) const;
    // After a run, on every path: what this run created, each on its own.
    void Apagar() const;

private:
    QString FPasta;
    QString FBancoErp;
    QStringList FCriados;
    QStringList FEntregues;
};
