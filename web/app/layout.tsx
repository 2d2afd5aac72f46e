import type { Metadata } from 'next';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import './globals.css';
import { Toaster } from 'react-hot-toast';
import { UpdateNotifier } from '@/ui/shell/UpdateNotifier';

export const metadata: Metadata = {
  title: 'Orvane Bot',
  description: 'A desktop AI agent that works on your own computer with your approval.',
};

export default function RootLayout({ children }: { children: React.ReactNode }) {
  return (
    <html lang="en">
      <body className="bg-slate-950 text-slate-100 antialiased">
        {children}
        <UpdateNotifier />
        <Toaster position="bottom-center" />
      </body>
    </html>
  );
}
