#pragma once

#include <QWidget>

// The history window: created once, hidden on close, refreshed by Atualizar.
class TFrmHistorico : public QWidget
{
    Q_OBJECT
public:
    explicit TFrmHistorico(QWidget *AParent = nullptr);
    ~TFrmHistorico() override;

    // Reloads the list with the current filter choices.
    void Atualizar();

protected:
    void closeEvent(QCloseEvent *AEvento) override;
};
