#pragma once

#include <QWidget>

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
    bool FCarregada = false;
};
