#pragma once

#include "ui/configuracoes/PaginaConfiguracao.h"
#include "util/Trabalhadores.h"

#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class TPainelFtp;
class TRowSet;

// The destinations page of the configuration window: three panels, one per
// destination row of the store, in the store's order. The window edits the
// active flag, the type and the path of those rows, and the server fields of
// a row of kind "FTP/SFTP" (its own panel, shown for that kind).
class TPaginaDestinos : public TPaginaConfiguracao
{
    Q_OBJECT
public:
    static constexpr int KPaineis = 3;

    explicit TPaginaDestinos(QWidget *AParent = nullptr);
    ~TPaginaDestinos() override;

    QString Titulo() const override;
    QString Subtitulo() const override;
    void Carregar() override;
    void Gravar() override;
    void ColetarValidacao(TDadosValidacao &ADados) const override;
    bool Validar(QString *AMensagem, QWidget **AFoco) override;

    // Copies the first three rows of the set into the panels; a panel without
    // a row keeps its initial state.
    void Preencher(TRowSet &ADestinos);
    // Copies the panels back into those rows (only changed columns); the
    // caller saves the set. Rows after the third are not touched.
    void Gravar(TRowSet &ADestinos) const;
    // Enable rule of panel AIndice (1 to 3).
    void AtualizarDestino(int AIndice);
    // Tests the folder of panel AIndice (on a worker) and shows the answer.
    void TestarDestino(int AIndice);

    bool AlgumAtivo() const;
    // Folders of the active destinations whose kind writes into a folder.
    QStringList PastasAtivas() const;

    struct TPainel {
        QCheckBox *Ativo = nullptr;
        QComboBox *Tipo = nullptr;
        QLineEdit *Caminho = nullptr;
        QPushButton *Procurar = nullptr;
        TPainelFtp *Ftp = nullptr;
        QPushButton *Testar = nullptr;   // a folder: writable, room for the last archive
    };
    const TPainel &Painel(int AIndice) const { return FPaineis[AIndice - 1]; }

private:
    // Whether panel P names an FTP/SFTP server (its path is then unused).
    static bool UsaServidor(const TPainel &AP);

    TPainel FPaineis[KPaineis];
    // List item each panel showed when loaded: a panel without a row
    // starts at the first item, as its list does.
    int FTipoCarregado[KPaineis] = {0, 0, 0};
    TTrabalhadores FTestes;
};
