// Times the consistent database copy and the test restore against the plain
// copy and the dump, on a database given on the command line. Run through
// bench/confiabilidade_bench.sh.
//
//   lumivo_conf_bench BANCO PASTA_TRABALHO GBAK NBACKUP RODADAS

#include "engine/arquivos/CopiaArquivo.h"
#include "engine/banco/CopiaConsistente.h"
#include "engine/banco/TesteRestauracao.h"
#include "util/ProcessoExterno.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Median of ARodadas runs of AFuncao, in milliseconds; AFuncao returns false on failure.
qint64 Mediana(int ARodadas, const std::function<bool()> &AFuncao, const char *ANome)
{
    std::vector<qint64> Tempos;
    for (int I = 0; I < ARodadas; ++I) {
        QElapsedTimer T;
        T.start();
        if (!AFuncao()) {
            std::fprintf(stderr, "%s falhou\n", ANome);
            // One failed round ends the whole benchmark, so a median comes only from successful
            // runs.
            std::exit(1);
        }
        Tempos.push_back(T.elapsed());
    }
    std::sort(Tempos.begin(), Tempos.end());
    // With an even count this is the upper of the two middle values: 4 rounds take index 2, the
    // third fastest. It needs at least one round, which main ensures.
    const qint64 M = Tempos[Tempos.size() / 2];
    std::printf("%-32s %8lld ms\n", ANome, static_cast<long long>(M));
    std::fflush(stdout);
    return M;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const QStringList A = App.arguments();
    if (A.size() < 6) {
        std::fprintf(stderr, "uso: %s BANCO PASTA_TRABALHO GBAK NBACKUP RODADAS\n", argv[0]);
        return 2;
    }
    const QString Banco = A.at(1), Pasta = A.at(2), Gbak = A.at(3), Nbackup = A.at(4);
    // Text that is not a number converts to 0 and so becomes one round.
    const int Rodadas = qMax(1, A.at(5).toInt());
    const QString Copia = QDir(Pasta).filePath(u"copia.fdb"_s);
    const QString Dump = QDir(Pasta).filePath(u"dump.fbk"_s);
    TBancoErp Erp;
    Erp.Banco = Banco;
    Erp.Usuario = u"SYSDBA"_s;
    Erp.Senha = u"masterkey"_s;
    const auto Nada = [](const QString &, const QString &, const QString &, const QString &) {};

    const qint64 Simples = Mediana(Rodadas, [&] {
        // The removal is inside the timed function here and in the locked copy, so both medians
        // carry the same extra cost.
        QFile::remove(Copia);
        return TCopiaArquivo::Copiar(Banco, Copia);
    }, "copia simples");
    const qint64 Bloqueada = Mediana(Rodadas, [&] {
        QFile::remove(Copia);
        const TResultadoCopiaBanco R = TCopiaConsistente::Copiar(Erp, Nbackup, Copia, nullptr, Nada);
        // A copy made without the lock counts as a failure, since its time would not measure the
        // locked path.
        return R.Copiado && R.Bloqueado;
    }, "copia com bloqueio (-L/-N/-F)");
    QFile::remove(Copia);
    const qint64 Dumpar = Mediana(Rodadas, [&] {
        // The dump reads the database itself, not the copy. The file of the last round stays on
        // disk as the input of the restore below.
        const TResultadoProcesso R = TProcessoExterno::Executar(
            Gbak, {u"-b"_s, u"-g"_s, Banco, Dump}, {u"ISC_USER=SYSDBA"_s, u"ISC_PASSWORD=masterkey"_s}, -1);
        return R.Iniciou && R.CodigoSaida == 0;
    }, "dump (gbak -b -g)");
    // Must run after the dump rounds and before the dump is removed; every round restores that
    // same file.
    const qint64 Restaurar = Mediana(Rodadas, [&] {
        return TTesteRestauracao::Testar(Gbak, Dump, Pasta, u"SYSDBA"_s, u"masterkey"_s, -1).Ok;
    }, "restauracao de teste (gbak -c)");
    QFile::remove(Dump);

    // Ratio of the medians: 1500 ms against 1000 ms prints 1.50. A median of 0 ms is raised to 1
    // to avoid dividing by zero.
    std::printf("\ncopia com bloqueio / copia simples   %.2f\n", double(Bloqueada) / double(qMax<qint64>(1, Simples)));
    std::printf("restauracao de teste / dump          %.2f\n", double(Restaurar) / double(qMax<qint64>(1, Dumpar)));
    return 0;
}
