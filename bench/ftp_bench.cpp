// Upload of one file to an FTP/FTPS/SFTP server through the destination's
// client, for bench/ftp_bench.sh: prints bytes, seconds and MB/s.
//
// lumivo_ftp_bench <ftps|ftp|sftp> <host> <porta> <usuario> <pasta> <arquivo> [ini-com-CA-extra]
// Password in LUMIVO_BENCH_SENHA; SFTP key in LUMIVO_BENCH_CHAVE, its accepted
// host key in LUMIVO_BENCH_CHAVE_HOST.
#include "engine/destinos/ClienteFtp.h"
#include "util/ConfiguracaoInstalacao.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const QStringList A = App.arguments();
    if (A.size() < 7) {
        std::fputs("uso: lumivo_ftp_bench <ftps|ftp|sftp> <host> <porta> <usuario> <pasta> <arquivo> [ini]\n", stderr);
        return 2;
    }
    if (A.size() > 7) {
        TConfiguracaoInstalacao::DefinirCaminhoArquivo(A[7]);
        TConfiguracaoInstalacao::Recarregar();
    }
    TContaFtp C;
    C.Sftp = A[1] == u"sftp"_s;
    C.Inseguro = A[1] == u"ftp"_s;
    C.Host = A[2];
    C.Porta = A[3].toInt();
    C.Usuario = A[4];
    C.Pasta = A[5];
    C.Senha = qEnvironmentVariable("LUMIVO_BENCH_SENHA");
    C.ArquivoChave = qEnvironmentVariable("LUMIVO_BENCH_CHAVE");
    C.ChaveHost = qEnvironmentVariable("LUMIVO_BENCH_CHAVE_HOST");
    try {
        TClienteFtp Cliente(C);
        Cliente.Enviar(A[6], QFileInfo(A[6]).fileName());
        const double Seg = Cliente.SegundosUltimaTransferencia();
        const qint64 B = Cliente.BytesUltimaTransferencia();
        QTextStream(stdout) << B << u" bytes em "_s << Seg << u" s: "_s << (Seg > 0 ? B / 1e6 / Seg : 0)
                            << u" MB/s"_s << Qt::endl;
    } catch (const EErroFtp &E) {
        QTextStream(stderr) << E.Mensagem() << Qt::endl;
        return 1;
    }
    return 0;
}
