#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QLineEdit;

// The fiscal documents page of the configuration window: one folder per
// document kind (NF-e, NFS-e, CT-e, MDF-e).
class TPaginaDocsFiscais : public QWidget
{
    Q_OBJECT
public:
    explicit TPaginaDocsFiscais(QWidget *AParent = nullptr);
    ~TPaginaDocsFiscais() override;

    // Reloads the fiscal-document folders; called on every selection of the page.
    void PreencherDocsFiscais();
    // Writes the folders back; nothing unless the page was loaded during this
    // opening of the window.
    void GravarDocsFiscais();
    bool Carregada() const { return FCarregada; }

private:
    // One row of the page: the stored kind and its two controls.
    struct TLinhaDoc {
        QString Tipo;
        QLineEdit *Caminho = nullptr;
        QCheckBox *Ativo = nullptr;
    };
    static constexpr int QtdTipos = 4;

    // The row of a stored kind; nullptr for any other kind.
    const TLinhaDoc *LinhaDoTipo(const QString &ATipo) const;
    // "Procurar pasta..." of a row.
    void EscolherPasta(QLineEdit *AEdit);

    TLinhaDoc FLinhas[QtdTipos];
    bool FCarregada = false;
};
