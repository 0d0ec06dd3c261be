#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// Maps the work done inside a stage onto the stage's share of the progress
// bar. The rest of the share is split in equal parts among the sources still
// to come (groups, fiscal folders…) and each part among its items, so the
// percent moves with the items done, never goes back and never leaves the
// stage's share, however the work turns out to be spread.
class TProgressoEtapa
{
public:
    TProgressoEtapa(int AInicio, int AFim);

    // From now on the rest of the share goes to APartes parts (at least 1);
    // the part under way ends where it stands.
    void DefinirPartesRestantes(int APartes);
    // Starts the next part, holding AItens items.
    void IniciarParte(int AItens);
    // One more item of the current part is done.
    void ItemConcluido();
    // Where the bar stands: AInicio..AFim.
    int Percentual() const;
    // Whether the percent changed since the last call that answered true
    // (the first call answers true); APercentual gets it.
    bool Avancou(int &APercentual);

    // Whether the progress of the part under way becomes a log row now: once
    // its first KItensPrimeiroRegistro items are done, then at most one row
    // every KIntervaloRegistroMs of AAgoraMs (a monotonic clock in ms). The
    // bar follows every item; the log keeps a few rows a user reads, not a
    // committed write every few files. Without AAgoraMs, the stage's clock.
    static constexpr int KItensPrimeiroRegistro = 50;
    static constexpr qint64 KIntervaloRegistroMs = 5000;
    bool RegistroDevido(qint64 AAgoraMs);
    bool RegistroDevido() { return RegistroDevido(FRelogio.elapsed()); }

private:
    const double FFim;
    double FBase;              // where the current part started
    double FTamParte = 0;      // share of the current part
    int FPartesRestantes = 1;  // the current one included
    bool FEmParte = false;
    int FItens = 0, FFeitos = 0;
    int FInformado = -1;
    qint64 FUltimoRegistro = -1; // when the part under way last got a row
    QElapsedTimer FRelogio;

    double Exato() const;
};
