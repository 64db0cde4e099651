// Cards asking the user to allow or deny a pending tool call.
import { answerApproval } from '../app/session';
import { approvalText } from '../logic/approval';
import { useStore } from '../store/store';
import type { Approval } from '../store/types';

export function ApprovalCard({ convId, approval }: { convId: string; approval: Approval }) {
  const busy = useStore((s) => s.approvalsAnswering.includes(approval.callId));
  const t = approvalText(approval.name, approval.args);
  return (
    <div class="approval-card" data-call-id={approval.callId}>
      <div class="approval-question">エージェントが次の操作をしようとしています。許可しますか？</div>
      <div class="approval-label">{t.label}</div>
      {t.path && <div class="approval-path">{t.path}</div>}
      {t.detail && <div class="approval-detail">{t.detail}</div>}
      <details class="approval-args">
        <summary>引数の全文</summary>
        <pre>{t.fullArgs}</pre>
      </details>
      <div class="approval-buttons">
        <button type="button" disabled={busy} onClick={() => void answerApproval(convId, approval, true)}>
          許可
        </button>
        <button type="button" disabled={busy} onClick={() => void answerApproval(convId, approval, false)}>
          拒否
        </button>
      </div>
    </div>
  );
}
