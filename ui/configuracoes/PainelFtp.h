#pragma once

#include "engine/destinos/TesteConexaoFtp.h"
#include "util/Trabalhadores.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TRowSet;

// The server fields of a destination of kind "FTP/SFTP" (the FTP_* columns
// of its row) and its "Testar conexão", which runs on a worker: the window
// stays responsive, and closing it or hiding the panel abandons the test.
class TPainelFtp : public QWidget
{
    Q_OBJECT
public:
    explicit TPainelFtp(int ANumero, QWidget *AParent = nullptr);
    ~TPainelFtp() override;

    // Copies the FTP columns of the current row into the fields, and back
    // (only changed columns; the caller posts and saves).
    void Preencher(const TRowSet &ADestino);
    void Gravar(TRowSet &ADestino) const;

    // Whether a server is named (otherwise the row keeps the folder copy).
    bool TemServidor() const;
    // The account the fields describe.
    TContaFtp Conta() const;
    // False with the message and the field to focus when the fields cannot
    // be saved: a server without a folder, a port outside 1 to 65535, a key
    // file that does not exist.
    bool Validar(QString *AMensagem, QWidget **AFoco) const;

    // Accepted SFTP host key ("SHA256:…", empty = none yet).
    QString ChaveHost() const { return FChaveHost; }
    bool Testando() const { return FTestando; }

    // Controls, for the window tests.
    QLineEdit *Host = nullptr;
    QLineEdit *Porta = nullptr;
    QLineEdit *Usuario = nullptr;
    QLineEdit *Senha = nullptr;
    QLineEdit *Pasta = nullptr;
    QCheckBox *Sftp = nullptr;
    QLineEdit *ArquivoChave = nullptr;
    QPushButton *ProcurarChave = nullptr;
    QLineEdit *SenhaChave = nullptr;
    QCheckBox *Inseguro = nullptr;
    QPushButton *Testar = nullptr;
    QPushButton *CancelarTeste = nullptr;
    QLabel *Resultado = nullptr;

    // Time limits of the connection test (tests shorten them).
    void DefinirLimitesTeste(int AConexaoSeg, int ASemDadosSeg);

public slots:
    void TestarConexao();
    void Cancelar();

signals:
    void OcupacaoMudou(bool AOcupada);
    // A connection test ended and its result is on the panel.
    void TesteConcluido(bool AOk);

protected:
    void hideEvent(QHideEvent *AEvento) override;

private:
    void AtualizarCampos();
    void MostrarChave();
    void DefinirTestando(bool ATestando);
    void FimDoTeste(const TResultadoTesteFtp &AResultado, const TContaFtp &AConta);

    int FNumero;
    QString FChaveHost;
    QLabel *FRotuloChave = nullptr;
    bool FTestando = false;
    int FTeste = 0;
    int FConexaoSeg = 30;
    int FSemDadosSeg = 60;
    std::shared_ptr<std::atomic<bool>> FInterromper;
    TTrabalhadores FTrabalhadores;
};
