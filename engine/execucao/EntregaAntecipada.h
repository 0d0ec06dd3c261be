#pragma once

#include <QString>
#include <atomic>
#include <memory>
#include <vector>

class TContextoExecucao;
class TDestino;
class TTrabalhadores;
struct TDestinoConfig;

// The folder destinations' copies, made while the run's archives are read
// back: every folder the delivery will serve gets the run's files under
// their hidden names, folders on different disks at once, folders on one
// disk in turn. The delivery takes each destination back (Tomar) once the
// verification approved the archives, and only then are the copies named;
// whatever was not taken is stopped and its hidden copies removed when this
// object goes (a rejected archive, an interruption, an error of the run).
class TEntregaAntecipada
{
public:
    // Starts the copies of the context's files; each hidden name goes to
    // the working folder's journal first.
    explicit TEntregaAntecipada(TContextoExecucao &AContexto);
    ~TEntregaAntecipada();
    TEntregaAntecipada(const TEntregaAntecipada &) = delete;
    TEntregaAntecipada &operator=(const TEntregaAntecipada &) = delete;

    // The destination of ALinha once its copies ended (waits for them); null
    // when none was started for it.
    std::unique_ptr<TDestino> Tomar(const TDestinoConfig &ALinha);

private:
    struct TItem
    {
        int Numero = 0;
        std::unique_ptr<TDestino> Destino;
        size_t Grupo = 0;
    };

    // Stops the copies and waits for them.
    void Parar();

    std::atomic<bool> FParar{false};
    std::vector<TItem> FItens;
    // One group per disk, its destinations in their order.
    std::vector<std::unique_ptr<TTrabalhadores>> FGrupos;
};
