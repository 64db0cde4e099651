// A yes/no question in the program's own dialog, titled with its name: the web view's confirm
// box would be titled with the page's address.
import { shell } from '../bridge';

export const kAppTitle = 'tarn-agent';
const kYes = 'はい';

// True only for the yes button; closing the dialog, or a shell that cannot show one, is no.
export async function confirmBox(message: string): Promise<boolean> {
  try {
    const answer = await shell().message({ title: kAppTitle, kind: 'warning', message, buttons: [kYes, 'いいえ'] });
    return answer === kYes;
  } catch {
    return false;
  }
}
