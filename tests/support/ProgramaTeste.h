#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

// The real program, copied into a folder of its own (whose path has spaces
// and accented letters) with its database beside it, started as a child.
class TProgramaTeste
{
public:
    // ACriarBanco: put a database made by the script beside the program.
    explicit TProgramaTeste(bool ACriarBanco = true);
    ~TProgramaTeste();

    static QString Executavel();   // the built program, empty when not built
    bool Ok() const { return FOk; }
    QString Pasta() const { return FPasta; }
    QString Banco() const { return FPasta + u"/LumivoBackup.fdb"_s; }

    // Writes LumivoBackup.ini beside the program.
    void EscreverIni(const QString &AConteudo);

    void Iniciar(const QStringList &AArgumentos = {}, const QStringList &AAmbienteExtra = {},
                 bool ASemTela = false);
    // Waits for the end; returns the exit code (-1 on time-out or crash).
    int AguardarFim(int AMs = 60000);
    // SIGTERM, then waits.
    int Encerrar(int AMs = 180000);
    QString Erros() const { return FErros; }
    QProcess &Processo() { return FProcesso; }

    // Runs one query on the program's database (only while it is not running).
    QVariant Valor(const QString &ASql) const;
    QStringList Linhas(const QString &ASql) const;
    void Executar(const QString &ASql) const;

private:
    QTemporaryDir FDir;
    QString FPasta;
    QProcess FProcesso;
    QString FErros;
    bool FOk = false;
};
